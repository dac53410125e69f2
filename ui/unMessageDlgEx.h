#pragma once
// The localized message dialog: title and button captions from the text table, the text
// always plain. Dialogs are described by a TMessageBoxRequest and shown by the current
// presenter (QMessageBox by default), which tests replace so that no test blocks.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class QMessageBox;

namespace kestrova {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button order: the bit of each button in a TMsgDlgButtons set, and the order of the buttons.
enum TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};
using TMsgDlgButtons = std::uint32_t;

constexpr TMsgDlgButtons MsgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    TMsgDlgButtons set = 0;
    for (const TMsgDlgBtn b : buttons)
        set |= 1u << b;
    return set;
}

// Modal results.
inline constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                     mrNo = 7, mrClose = 8, mrHelp = 9, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14;

struct TMessageButton {
    TMsgDlgBtn Kind;
    QString Caption;
    int ModalResult;
};

struct TMessageBoxRequest {
    TMsgDlgType DlgType = mtInformation;
    QString Title;
    QString Text;
    std::vector<TMessageButton> Buttons; // in button order
};

class IMessageBoxPresenter {
public:
    virtual ~IMessageBoxPresenter() = default;
    // Shows the dialog modally; returns the modal result of the button pressed.
    virtual int Show(const TMessageBoxRequest& request) = 0;
};

class TQtMessageBoxPresenter : public IMessageBoxPresenter {
public:
    int Show(const TMessageBoxRequest& request) override;
    // The message box for a request, not yet shown.
    static std::unique_ptr<QMessageBox> Create(const TMessageBoxRequest& request);
};

// The presenter in use; SetMessageBoxPresenter(nullptr) restores the QMessageBox one.
// The caller keeps ownership of what it installs. Returns the previous presenter.
IMessageBoxPresenter& MessageBoxPresenter();
IMessageBoxPresenter* SetMessageBoxPresenter(IMessageBoxPresenter* presenter);

// Title: Title, or by kind rows 3000, 3001, 3003, 3004 (a custom dialog keeps the
// application's name); captions: Captions in order, then the buttons' rows.
TMessageBoxRequest BuildMessageBox(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                                   const QStringList& Captions, TMsgDlgButtons Buttons);

int MessageDlgTitle(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                    const QStringList& Captions, TMsgDlgButtons Buttons);
int MessageDEx(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, const QString& Title = {});

} // namespace kestrova
