/*
 * Exercises the small dialogs (about box and splash, progress form, time-interval picker) and the
 * image panel through real Qt widgets and the replaceable services the UI layer exposes. Link
 * clicks go to an URL opener and modal runs go to a dialog runner; each test swaps in its own and
 * then puts the previous one back, so nothing opens a browser or blocks in a modal loop. The
 * parameterised language cases load a language XML, install it as the process-wide localizer,
 * localize each form, and clear the localizer before checking texts. Every test first makes sure a
 * QApplication exists.
 */
#include "ui/About.h"
#include "ui/DialogServices.h"
#include "ui/GroupProg.h"
#include "ui/HolterParamsFrm.h"
#include "ui/ImgPanel.h"
#include "ui/SelectTimeInterval.h"

#include "support/QtTestApp.h"
#include "ui/yLocl.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace kestrova;

namespace {

// Sends a left press and then a release at (1, 1) straight to the widget with sendEvent, so its
// handlers run at once with no event loop and no visible window. The release reports NoButton as
// held because no button is still down.
void Click(QWidget& w) {
    const QPointF at(1, 1);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
}

// Records each URL instead of opening it and reports success, so a test can compare the exact
// sequence of links clicked.
class TRecordingOpener : public IUrlOpener {
public:
    bool Open(const QString& aUrl) override {
        fOpened << aUrl;
        return true;
    }
    QStringList fOpened;
};

// In startup mode the form hides OK and starts its 1500 ms timer. The test cuts the interval to 1
// ms and pumps events for up to 200 rounds, so that the form's own timeout is what hides it.
TEST(AboutForm, SplashClosesItselfAfterItsWait) {
    test::EnsureQApplication();
    TAboutForm form;
    form.SetAppName("Kestrova");
    EXPECT_EQ(form.findChild<QLabel*>("AppNameLabel")->text(), "Kestrova");
    EXPECT_EQ(form.Mode(), amAbout);
    EXPECT_FALSE(form.AboutTimer()->isActive());
    form.SetStartupMode();
    EXPECT_EQ(form.Mode(), amStartup);
    EXPECT_TRUE(form.OkButton()->isHidden());
    EXPECT_TRUE(form.AboutTimer()->isActive());
    EXPECT_EQ(form.AboutTimer()->interval(), 1500);
    form.show();
    ASSERT_TRUE(form.isVisible());
    form.AboutTimer()->setInterval(1); // the wait itself is not what is tested
    form.AboutTimer()->start();
    // Stops as soon as the form is hidden; the 200-round bound keeps a form that never closes from
    // stalling the suite.
    for (int i = 0; i < 200 && form.isVisible(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(form.isVisible());
}

TEST(AboutForm, LinksOpenThroughTheOpener) {
    test::EnsureQApplication();
    TRecordingOpener opener;
    // SetUrlOpener hands back the previous opener so it can be restored once the clicks are done,
    // leaving no later test pointed at this local object.
    IUrlOpener* previous = SetUrlOpener(&opener);
    TAboutForm form;
    for (const char* name : {"BrevantEmailLabel", "BrevantLabel", "VarnholtLabel"})
        Click(*form.Link(name));
    SetUrlOpener(previous);
    // The list must match the click order of the three labels; only the first, the e-mail label,
    // gets the mailto: prefix.
    EXPECT_EQ(opener.fOpened, (QStringList{QString("mailto:") + cMakerEmail, cMakerSite, cSiblingSite}));
    EXPECT_TRUE(form.Link("BrevantLabel")->font().underline());
    form.reject(); // Escape: the OK button is also the cancel button
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// The Tool flag keeps the progress form off the taskbar. The worker spins until it sees the cancel
// flag, so join only returns if a click on the main thread becomes visible to another thread.
TEST(ProgForm, NoTaskbarButtonAndACancelFlagForOtherThreads) {
    test::EnsureQApplication();
    TProgForm form;
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(form.Canceled());
    std::atomic<bool> seen{false};
    std::thread worker([&] {
        while (!form.Canceled())
            std::this_thread::yield();
        seen = true;
    });
    // Clicked while the worker is spinning; if the click did not set the flag, the join below
    // would never return.
    form.CancelProcButton()->click();
    worker.join();
    EXPECT_TRUE(seen);
    form.SetCanceled(false); // the owner clears it
    EXPECT_FALSE(form.Canceled());
}

// Marquee style is shown by setting the bar's maximum to 0. Switching back restores the maximum of
// 100 and the position of 40 set before, instead of losing it.
TEST(ProgForm, MarqueeKeepsThePosition) {
    test::EnsureQApplication();
    TProgForm form;
    form.SetProgress(40);
    form.SetStyle(pbstMarquee);
    EXPECT_EQ(form.ProgressBar()->maximum(), 0);
    form.SetStyle(pbstNormal);
    EXPECT_EQ(form.ProgressBar()->maximum(), 100);
    EXPECT_EQ(form.Progress(), 40);
    EXPECT_EQ(form.ProgressBar()->value(), 40);
}

// Runs a dialog by triggering one of its actions or buttons.
class TScriptedRunner : public IDialogRunner {
public:
    // Runs the test's script against the dialog in place of a modal loop and returns whatever
    // result the script left on it.
    int Execute(QDialog& aDialog) override {
        fScript(aDialog);
        return aDialog.result();
    }
    // Set before each ExecDialog; if it were empty, calling it would throw std::bad_function_call.
    std::function<void(QDialog&)> fScript;
};

// ExecDialog goes through the installed runner. First an OK click accepts and both dates read back
// unchanged; then the close action, bound to Escape, rejects.
TEST(SelectTimeInterval, DatesAndTheEscapeAction) {
    test::EnsureQApplication();
    TScriptedRunner runner;
    IDialogRunner* previous = SetDialogRunner(&runner);
    TSelectTimeIntervalForm form;
    form.SetIntervalFrom(QDate(2026, 1, 2));
    form.SetIntervalTo(QDate(2026, 3, 4));
    // The static_cast holds only because the runner is handed this same form.
    runner.fScript = [](QDialog& d) { static_cast<TSelectTimeIntervalForm&>(d).OkButton()->click(); };
    EXPECT_EQ(ExecDialog(form), QDialog::Accepted);
    EXPECT_EQ(form.GetIntervalFrom(), QDate(2026, 1, 2));
    EXPECT_EQ(form.GetIntervalTo(), QDate(2026, 3, 4));
    runner.fScript = [](QDialog& d) { static_cast<TSelectTimeIntervalForm&>(d).CloseAction()->trigger(); };
    EXPECT_EQ(ExecDialog(form), QDialog::Rejected);
    EXPECT_EQ(form.CloseAction()->shortcut(), QKeySequence(Qt::Key_Escape));
    SetDialogRunner(previous);
}

// A 16 x 16 square of one colour, smaller than the 40 x 40 panel, so the centre pixel (20, 20)
// shows the image while (2, 2) shows the window behind it.
QPixmap Square(QColor aColor) {
    QPixmap p(16, 16);
    p.fill(aColor);
    return p;
}

// The panel draws nothing while it has no image list, even with an index already set. Once a list
// is given it draws the entry at that index. A picture set directly takes precedence over the list
// until it is cleared, and the caller's pixmap must come back pixel for pixel unchanged.
TEST(PanelEx, NothingUntilAListAndNeverTheCallersPicture) {
    test::EnsureQApplication();
    QWidget window;
    window.resize(40, 40);
    // A window filled with blue makes any pixel the panel leaves undrawn read back as pure blue.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::blue);
    window.setPalette(palette);
    auto* panel = new TPanelEx(&window);
    panel->setGeometry(0, 0, 40, 40);
    // Set before any list exists; the later two-entry list must still honour it, which gives the
    // green second square.
    panel->SetImageIndex(1);
    EXPECT_EQ(window.grab().toImage().pixel(20, 20), qRgb(0, 0, 255)); // white is transparent
    panel->SetImageList(TImageList{Square(Qt::red), Square(Qt::green)});
    EXPECT_EQ(window.grab().toImage().pixel(20, 20), qRgb(0, 255, 0));
    EXPECT_EQ(window.grab().toImage().pixel(2, 2), qRgb(0, 0, 255));

    const QPixmap callers = Square(Qt::yellow);
    const QImage before = callers.toImage();
    // The yellow picture set here still shows after the index and the list change below.
    panel->SetImage(callers);
    panel->SetImageIndex(0);
    panel->SetImageList(TImageList{Square(Qt::red)});
    EXPECT_EQ(callers.toImage(), before);
    EXPECT_EQ(window.grab().toImage().pixel(20, 20), qRgb(255, 255, 0));
    // An empty pixmap drops the direct picture, so entry 0 of the one-entry list, red, shows
    // again.
    panel->SetImage(QPixmap());
    EXPECT_EQ(window.grab().toImage().pixel(20, 20), qRgb(255, 0, 0));
    int clicks = 0;
    // OnClick receives the panel itself; the counter shows that one press-and-release pair makes
    // exactly one click.
    panel->OnClick = [&](TPanelEx&) { ++clicks; };
    Click(*panel);
    EXPECT_EQ(clicks, 1);
}

// Expected UTF-8 texts for one language file: the Holter form's title and compression check box,
// and the about box's version and service labels.
struct LangCase {
    const char* file;
    const char* holterCaption;
    const char* compression;
    const char* version;
    const char* service;
};

class SmallDialogLanguages : public ::testing::TestWithParam<LangCase> {};

// Builds a localizer from the language file, localizes four forms, and removes it with
// SetLocl(nullptr) before any check. The test without a localizer asserts that none is installed.
TEST_P(SmallDialogLanguages, FormsTakeTheirTexts) {
    test::EnsureQApplication();
    TConstList table;
    auto locl = std::make_unique<TLocl>();
    locl->SetConstList(&table);
    auto xml = std::make_unique<TXmlObject>();
    ASSERT_TRUE(xml->LoadFromFile(std::filesystem::path(KESTROVA_RESOURCE_DIR) / GetParam().file));
    locl->SetLangXml(std::move(xml));
    // The localizer moves into the global slot; the constant table it was given by address lives
    // in this stack frame.
    SetLocl(std::move(locl));
    THolterParamsForm holter;
    TProgForm prog;
    TSelectTimeIntervalForm interval;
    TAboutForm about;
    for (QObject* form : std::initializer_list<QObject*>{&holter, &prog, &interval, &about})
        LocalizeForm(form);
    SetLocl(nullptr);
    EXPECT_EQ(holter.windowTitle(), QString::fromUtf8(GetParam().holterCaption));
    EXPECT_EQ(holter.CompressionCheckBox()->text(), QString::fromUtf8(GetParam().compression));
    EXPECT_FALSE(holter.OkButton()->text().isEmpty());
    EXPECT_FALSE(prog.CancelProcButton()->text().isEmpty());
    EXPECT_FALSE(about.windowTitle().isEmpty());
    // Each dialog is wide enough to show its whole title.
    for (QWidget* form : std::initializer_list<QWidget*>{&holter, &prog, &interval})
        EXPECT_GE(form->minimumWidth(), TitleBarWidth(*form)) << form->windowTitle().toStdString();
    // The about box and splash speak the language too; the version number stands beside its word.
    EXPECT_EQ(about.findChild<QLabel*>("VersionLabel")->text().toStdString(), GetParam().version);
    // Only checked for being non-empty, unlike the word beside it, which each language case fixes.
    EXPECT_FALSE(about.findChild<QLabel*>("VersionValueLabel")->text().isEmpty());
    // Looked up by the object name exactly as spelled on the form.
    EXPECT_EQ(about.findChild<QLabel*>("SeviceLabel")->text().toStdString(), GetParam().service);
}

// One instance per language file, each carrying its expected strings.
INSTANTIATE_TEST_SUITE_P(
    Documents, SmallDialogLanguages,
    ::testing::Values(LangCase{"eng.xml", "Investigation parameters", "ECG signal compression", "Version",
                               "Technical support:"},
                      LangCase{"rus.xml", "Параметры исследования", "Компрессия сигнала ЭКГ", "Версия",
                               "Сервисное обслуживание:"},
                      LangCase{"ukr.xml", "Параметри дослідження", "Компресія сигналу ЕКГ", "Версія",
                               "Сервісне обслуговування:"}));

// With no localizer installed, LocalizeForm leaves the built-in title, which is the same text the
// rus.xml case expects. The ASSERT depends on every earlier test having cleared the global
// localizer.
TEST(SmallDialogLanguages, NoLocalizerLeavesTheBuiltInTexts) {
    test::EnsureQApplication();
    ASSERT_EQ(Locl(), nullptr);
    THolterParamsForm holter;
    LocalizeForm(&holter);
    EXPECT_EQ(holter.windowTitle(), QString::fromUtf8("Параметры исследования"));
}

} // namespace
