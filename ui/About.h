#pragma once
// The about box, which also serves as the start-up splash that closes itself.

#include <QDialog>
#include <QString>

class QBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace kestrova {

enum TAboutFormMode { amStartup, amAbout };

// How long the splash stays, in milliseconds.
inline constexpr int cAboutSplashMs = 1500;

// The maker's links.
inline constexpr const char* cMakerEmail = "support@brevant.example";
inline constexpr const char* cMakerSite = "https://www.brevant.example";
inline constexpr const char* cSiblingSite = "https://www.varnholt.example";
// The web site of the service that sends the recordings to the archive.
inline constexpr const char* cSendingServiceSite = "https://send.brevant.example";

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* aParent = nullptr);

    QString AppName() const { return fAppName; }
    void SetAppName(const QString& Value);
    // Turns the box into the splash: no title-bar buttons, busy cursor, no OK button, and the
    // timer that closes it.
    void SetStartupMode();
    TAboutFormMode Mode() const { return fMode; }

    QTimer* AboutTimer() const { return fAboutTimer; }
    QPushButton* OkButton() const { return fOkButton; }
    QLabel* Link(const char* aName) const;

    void AboutTimerTimer();
    void BrevantEmailLabelClick();
    void BrevantLabelClick();
    void VarnholtLabelClick();
    // Escape closes the box as OK does.
    void reject() override;

private:
    // A label, added to the layout when one is given.
    QLabel* AddLabel(QBoxLayout* aLayout, const char* aName, const QString& aText);
    QLabel* AddLink(const char* aName, const QString& aText, void (TAboutForm::*aClick)());

    TAboutFormMode fMode = amAbout;
    QString fAppName;
    QLabel* fAppNameLabel = nullptr;
    QPushButton* fOkButton = nullptr;
    QTimer* fAboutTimer = nullptr;
};

} // namespace kestrova
