/*
 * Turns a title, text, dialog type, caption overrides and a bit set of buttons into a
 * TMessageBoxRequest, filling in titles and captions from the text table. The Qt presenter builds
 * a QMessageBox from a request, gives each button a role and its modal result as a property, and
 * picks default and escape buttons. It then returns the result stored on the button clicked.
 * MessageDlgTitle and MessageDEx build a request and pass it to whichever presenter is installed,
 * so a replacement presenter receives the same request the QMessageBox would have been built from.
 */
#include "ui/unMessageDlgEx.h"

#include "ui/yLocl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <array>

namespace kestrova {

namespace {

// Entries are indexed by TMsgDlgBtn value, so the table's order must match the enum: a button's
// bit position doubles as its index here.
struct TButtonInfo {
    int Row; // text table row of the default caption
    int ModalResult;
    QMessageBox::ButtonRole Role;
};

// By TMsgDlgBtn.
constexpr std::array<TButtonInfo, 12> cButtons = {{
    {3005, mrYes, QMessageBox::YesRole},
    {3006, mrNo, QMessageBox::NoRole},
    {3007, mrOk, QMessageBox::AcceptRole},
    {3008, mrCancel, QMessageBox::RejectRole},
    {3012, mrAbort, QMessageBox::RejectRole},
    {3013, mrRetry, QMessageBox::AcceptRole},
    {3014, mrIgnore, QMessageBox::AcceptRole},
    {3015, mrAll, QMessageBox::YesRole},
    {3016, mrNoToAll, QMessageBox::NoRole},
    {3017, mrYesToAll, QMessageBox::YesRole},
    {3009, mrHelp, QMessageBox::HelpRole},
    {2840, mrClose, QMessageBox::RejectRole},
}};

QString Row(int row) {
    const TConstList& table = ConstList();
    // A row past the table's Count gives an empty string.
    return row < table.Count() ? table.GetItems(row) : QString();
}

QString DefaultTitle(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return Row(3000);
    case mtError:
        return Row(3001);
    case mtInformation:
        return Row(3003);
    case mtConfirmation:
        return Row(3004);
    case mtCustom:
        break;
    }
    // A custom type, or any value outside the switch, uses the application's display name.
    return QApplication::applicationDisplayName();
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return QMessageBox::Warning;
    case mtError:
        return QMessageBox::Critical;
    case mtInformation:
        return QMessageBox::Information;
    case mtConfirmation:
        return QMessageBox::Question;
    case mtCustom:
        break;
    }
    return QMessageBox::NoIcon;
}

IMessageBoxPresenter*& CurrentPresenter() {
    // Null means no presenter installed; MessageBoxPresenter then uses the built-in Qt one.
    static IMessageBoxPresenter* presenter = nullptr;
    return presenter;
}

} // namespace

TMessageBoxRequest BuildMessageBox(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                                   const QStringList& Captions, TMsgDlgButtons Buttons) {
    TMessageBoxRequest request;
    request.DlgType = DlgType;
    request.Title = Title.isEmpty() ? DefaultTitle(DlgType) : Title;
    request.Text = Msg;
    for (std::size_t b = 0; b < cButtons.size(); ++b) {
        // Buttons follow bit order, not the order they were listed in: MsgButtons({mbNo, mbYes})
        // still gives Yes then No. Bits from 12 up are ignored.
        if (!(Buttons & (1u << b))) continue;
        const TButtonInfo& info = cButtons[b];
        request.Buttons.push_back({static_cast<TMsgDlgBtn>(b), Row(info.Row), info.ModalResult});
    }
    // Given captions replace the first buttons' captions in order; surplus ones are ignored.
    for (qsizetype i = 0; i < Captions.size() && static_cast<std::size_t>(i) < request.Buttons.size(); ++i)
        request.Buttons[static_cast<std::size_t>(i)].Caption = Captions[i];
    return request;
}

std::unique_ptr<QMessageBox> TQtMessageBoxPresenter::Create(const TMessageBoxRequest& request) {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(IconOf(request.DlgType));
    box->setWindowTitle(request.Title);
    box->setTextFormat(Qt::PlainText);
    QString text = request.Text;
    // CRLF pairs become LF before lone CRs are replaced, so "a\r\nb\rc" becomes "a\nb\nc" and
    // never gains an empty line.
    box->setText(text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace('\r', '\n'));
    QAbstractButton* defaultButton = nullptr;
    QAbstractButton* escapeButton = nullptr;
    for (const TMessageButton& b : request.Buttons) {
        QPushButton* button = box->addButton(b.Caption, cButtons[static_cast<std::size_t>(b.Kind)].Role);
        // Show reads this property back from the clicked button.
        button->setProperty("modalResult", b.ModalResult);
        // The first OK or Yes becomes the default button.
        if (!defaultButton && (b.Kind == mbOK || b.Kind == mbYes)) defaultButton = button;
        // Cancel becomes the escape button whenever present; otherwise the first No or OK does, so
        // Yes, No, Cancel escapes to Cancel and Yes, No escapes to No.
        if (b.Kind == mbCancel || (b.Kind == mbNo && !escapeButton) || (b.Kind == mbOK && !escapeButton))
            escapeButton = button;
    }
    if (defaultButton) box->setDefaultButton(qobject_cast<QPushButton*>(defaultButton));
    if (escapeButton) box->setEscapeButton(escapeButton);
    return box;
}

int TQtMessageBoxPresenter::Show(const TMessageBoxRequest& request) {
    const auto box = Create(request);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    // A dialog closed with no clicked button counts as mrCancel.
    return clicked ? clicked->property("modalResult").toInt() : mrCancel;
}

IMessageBoxPresenter& MessageBoxPresenter() {
    // Created on first use and kept until the program ends.
    static TQtMessageBoxPresenter qtPresenter;
    IMessageBoxPresenter* current = CurrentPresenter();
    return current ? *current : qtPresenter;
}

IMessageBoxPresenter* SetMessageBoxPresenter(IMessageBoxPresenter* presenter) {
    IMessageBoxPresenter* previous = CurrentPresenter();
    // The previous pointer is returned so a caller can restore it later.
    CurrentPresenter() = presenter;
    return previous;
}

int MessageDlgTitle(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                    const QStringList& Captions, TMsgDlgButtons Buttons) {
    return MessageBoxPresenter().Show(BuildMessageBox(Title, Msg, DlgType, Captions, Buttons));
}

int MessageDEx(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, const QString& Title) {
    return MessageDlgTitle(Title, Msg, DlgType, {}, Buttons);
}

} // namespace kestrova
