#include "ui/About.h"

#include "ui/DialogServices.h"
#include "ui/SimpleVersion.h"

#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// A label that runs a handler when clicked.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& aText, QWidget* aParent, std::function<void()> aClick)
        : QLabel(aText, aParent), fClick(std::move(aClick)) {}

protected:
    // The base handler runs first; the stored handler then runs on each release over the label,
    // and is skipped when empty.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (fClick) fClick();
    }

private:
    std::function<void()> fClick;
};

// The logo: a heart-beat trace in a rounded frame.
QPixmap DrawLogo() {
    // A 64 by 48 transparent pixmap; the frame is drawn 1 px inside the edge so that the 2 px pen
    // stays within it.
    QPixmap logo(64, 48);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 128), 2));
    p.drawRoundedRect(QRectF(1, 1, 62, 46), 8, 8);
    QPainterPath trace;
    // The trace holds a baseline at y = 28, with a small bump, then a spike up to 8 and down to
    // 40, and then returns to 28.
    trace.moveTo(6, 28);
    for (const QPointF& pt : {QPointF(20, 28), QPointF(25, 22), QPointF(29, 28), QPointF(32, 28),
                              QPointF(35, 8), QPointF(39, 40), QPointF(42, 28), QPointF(58, 28)})
        trace.lineTo(pt);
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.drawPath(trace);
    return logo;
}

} // namespace

TAboutForm::TAboutForm(QWidget* aParent) : QDialog(aParent) {
    setObjectName("AboutForm");
    setWindowTitle(QString::fromUtf8("О программе"));
    // setWindowFlags replaces every flag at once, so only the title and a close button are left.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // A fixed size makes the minimum and maximum width equal, so FitWindowTitle leaves this window
    // alone.
    setFixedSize(300, 241);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    auto* logo = new QLabel(this);
    logo->setObjectName("ZUImage");
    logo->setPixmap(DrawLogo());
    logo->setAlignment(Qt::AlignCenter);
    logo->setMinimumHeight(50);
    layout->addWidget(logo);

    fAppNameLabel = AddLabel(layout, "AppNameLabel", QString());
    QFont big = fAppNameLabel->font();
    big.setPixelSize(17);
    fAppNameLabel->setFont(big);
    fAppNameLabel->setAlignment(Qt::AlignCenter);
    // The word is a text of the language documents; the number stands beside it.
    auto* version = new QHBoxLayout;
    version->addStretch();
    // Labels made with no layout still have the dialog as their parent, and are placed into the
    // row here.
    version->addWidget(AddLabel(nullptr, "VersionLabel", QString::fromUtf8("Версия")));
    version->addWidget(AddLabel(nullptr, "VersionValueLabel", ProgramVersion()));
    version->addStretch();
    layout->addLayout(version);
    AddLabel(layout, "SeviceLabel", QString::fromUtf8("Сервисное обслуживание:"))->setWordWrap(true);
    auto* contacts = new QGridLayout;
    contacts->setVerticalSpacing(0);
    contacts->addWidget(AddLabel(nullptr, "EmailLabel", "E-mail:"), 0, 0);
    contacts->addWidget(AddLink("BrevantEmailLabel", cMakerEmail, &TAboutForm::BrevantEmailLabelClick), 0, 1);
    contacts->addWidget(AddLabel(nullptr, "WebLabel", "Web:"), 1, 0);
    contacts->addWidget(
        AddLink("BrevantLabel", QString(cMakerSite).section("//", 1), &TAboutForm::BrevantLabelClick), 1, 1);
    contacts->addWidget(
        AddLink("VarnholtLabel", QString(cSiblingSite).section("//", 1), &TAboutForm::VarnholtLabelClick), 2,
        1);
    // The address and telephone labels start out empty and span both columns.
    contacts->addWidget(AddLabel(nullptr, "AddressLabel", QString()), 3, 0, 1, 2);
    contacts->addWidget(AddLabel(nullptr, "TelephoneLabel", QString()), 4, 0, 1, 2);
    contacts->setColumnStretch(1, 1);
    layout->addLayout(contacts);
    layout->addStretch();
    AddLabel(layout, "CopyrightLabel",
             QString::fromUtf8("© Brevant, ") + QString::number(QDate::currentDate().year()))
        ->setAlignment(Qt::AlignCenter);

    fOkButton = new QPushButton("Ok", this);
    fOkButton->setObjectName("OkButton");
    fOkButton->setDefault(true);
    connect(fOkButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(fOkButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    // The timer is owned by the dialog and fires once after cAboutSplashMs; only SetStartupMode
    // starts it.
    fAboutTimer = new QTimer(this);
    fAboutTimer->setObjectName("AboutTimer");
    fAboutTimer->setInterval(cAboutSplashMs);
    fAboutTimer->setSingleShot(true);
    connect(fAboutTimer, &QTimer::timeout, this, [this] { AboutTimerTimer(); });
}

QLabel* TAboutForm::AddLabel(QBoxLayout* aLayout, const char* aName, const QString& aText) {
    auto* label = new QLabel(aText, this);
    label->setObjectName(aName);
    if (aLayout) aLayout->addWidget(label);
    return label;
}

QLabel* TAboutForm::AddLink(const char* aName, const QString& aText, void (TAboutForm::*aClick)()) {
    // The lambda captures this and the member pointer; the label is a child of the dialog, so it
    // does not outlive it.
    auto* label = new TLinkLabel(aText, this, [this, aClick] { (this->*aClick)(); });
    label->setObjectName(aName);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
    label->setPalette(palette);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

QLabel* TAboutForm::Link(const char* aName) const {
    // Searches all descendants by object name; returns null when none matches.
    return findChild<QLabel*>(aName);
}

void TAboutForm::SetAppName(const QString& Value) {
    fAppName = Value;
    fAppNameLabel->setText(Value);
}

void TAboutForm::SetStartupMode() {
    fMode = amStartup;
    // setWindowFlags hides a visible widget, so the dialog has to be shown after this call.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setCursor(Qt::WaitCursor);
    fOkButton->hide();
    fAboutTimer->start();
}

void TAboutForm::reject() {
    // close() on the timer's timeout also ends up in reject through QDialog's close handling, so
    // the splash ends as Accepted too.
    accept();
}

void TAboutForm::AboutTimerTimer() {
    close();
}

void TAboutForm::BrevantEmailLabelClick() {
    // The address gets the "mailto:" prefix; the result of Open is ignored, as in the two handlers
    // below.
    UrlOpener().Open(QStringLiteral("mailto:") + cMakerEmail);
}

void TAboutForm::BrevantLabelClick() {
    UrlOpener().Open(cMakerSite);
}

void TAboutForm::VarnholtLabelClick() {
    UrlOpener().Open(cSiblingSite);
}

} // namespace kestrova
