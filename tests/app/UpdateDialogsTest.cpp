/*
 * Drives the archive window's update check through the scripted checker. The window's check action
 * hands its result and work callbacks to the checker, and each test then calls those callbacks as
 * a real check would. The test reads the window's response from the fixture's message presenter,
 * from its dialog runner, which receives the progress window, and from the window's visibility.
 * fDispatcher.Pump delivers anything posted back to the window. The callbacks exist only after
 * CheckForUpdatesActionExecute, so every test calls it before answering.
 */
#include "app/UpdateDialogs.h"

#include "ScriptedUpdateChecker.h"
#include "app/ArchiveFrm.h"
#include "app/ArchiveFrmFixture.h"
#include "platform/settings/RegFunc.h"
#include "ui/GroupProg.h"

#include <QAction>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::TScriptedUpdateChecker;

// As a member, the checker is installed after the base fixture is built and removed before the
// base fixture is torn down.
class ArchiveUpdateCheck : public test::ArchiveWindowFixture {
protected:
    TScriptedUpdateChecker fUpdates;
};

// The check's answer: an error or no newer version is said once and declines, a newer
// version is offered and the answer asks for the download; a silent check says nothing
// but the offer.
TEST_F(ArchiveUpdateCheck, TheCheckAnswerIsShownAndAnsweredByKind) {
    TArchiveForm& form = OpenWindow();
    struct TCase {
        bool silent;
        std::int32_t value;
        const char* error;
        int answer;
        bool result;
        TMsgDlgType type;
        QString text; // empty: nothing shown
    };
    // A value of -1 is an error, shown as a warning with the error text in parentheses when there
    // is one. A value of 0 means nothing newer. A value of 1 offers the version 3.2 in place of
    // %s, and only a yes answer makes the callback ask for the download.
    const TCase cases[] = {
        {false, -1, "timed out", mrOk, false, mtWarning, Row(42) + " (timed out)"},
        {false, -1, "", mrOk, false, mtWarning, Row(42)},
        {false, 0, "", mrOk, false, mtInformation, Row(43)},
        {false, 1, "", mrYes, true, mtInformation, Row(44).replace("%s", "3.2")},
        {false, 1, "", mrNo, false, mtInformation, Row(44).replace("%s", "3.2")},
        {true, -1, "timed out", mrOk, false, mtWarning, ""},
        {true, 0, "", mrOk, false, mtInformation, ""},
        {true, 1, "", mrYes, true, mtInformation, Row(44).replace("%s", "3.2")},
    };
    for (const TCase& c : cases) {
        fPresenter.Shown.clear();
        fPresenter.Answer = c.answer;
        form.CheckForUpdatesActionExecute(c.silent);
        ASSERT_TRUE(fUpdates.Result);
        EXPECT_EQ(fUpdates.Silent.back(), c.silent);
        // The callback returns whether to go on to the download, so it is true only when the offer
        // is accepted.
        EXPECT_EQ(fUpdates.Result(urChecked, c.value, c.error, "3.2"), c.result) << c.value;
        ASSERT_EQ(fPresenter.Shown.size(), c.text.isEmpty() ? 0u : 1u) << c.silent << c.value;
        if (c.text.isEmpty()) continue;
        EXPECT_EQ(fPresenter.Shown[0].Title, Row(40));
        EXPECT_EQ(fPresenter.Shown[0].DlgType, c.type);
        EXPECT_EQ(fPresenter.Shown[0].Text, c.text);
    }
    EXPECT_TRUE(form.isVisible());
    // The folder comes with a trailing separator, as in .../setup/. Its last name is therefore
    // empty, and the name above it is setup.
    EXPECT_EQ(fUpdates.UpdateFolder.filename().string(), "");
    EXPECT_EQ(fUpdates.UpdateFolder.parent_path().filename().string(), "setup");
    // After these checks, a positive last-check time is stored under the current user's registry
    // key.
    EXPECT_GT(GetFloatParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath,
                                        QStringLiteral("LastCheckUpdate"), 0),
              0);
}

// The download's progress window follows the work callback and is closed by the end; an
// installer that started closes the archive window, a failed download says why, a
// cancelled one says nothing.
TEST_F(ArchiveUpdateCheck, TheDownloadShowsProgressAndItsEndClosesOrExplains) {
    struct TCase {
        bool cancel;
        std::int32_t value;
        bool errorShown;
        bool windowCloses;
    };
    for (const TCase c : {TCase{false, 1, false, true}, {false, 0, true, false}, {true, 0, false, false}}) {
        // Each case gets a fresh window, since the first case closes its window.
        TArchiveForm& form = OpenWindow();
        form.CheckForUpdatesActionExecute(false);
        fPresenter.Shown.clear();
        bool closedWhileShown = false;
        // Runs while the modal progress dialog is open, so the test plays the download's work
        // calls from inside it.
        fRunner.OnRun = [&](QDialog& aDialog) {
            auto* progress = dynamic_cast<TProgForm*>(&aDialog);
            EXPECT_NE(progress, nullptr);
            if (!progress) return QDialog::Rejected;
            EXPECT_EQ(progress->windowTitle(), Row(41));
            EXPECT_EQ(form.UpdateDialogs().ProgForm(), progress);
            if (c.cancel) progress->CancelProcButton()->click();
            // After a cancel, the work callback returns false to stop the download. The posted 40
            // still reaches the bar once it is pumped.
            EXPECT_EQ(fUpdates.Work(40, false), !c.cancel);
            fDispatcher.Pump();
            EXPECT_EQ(progress->Progress(), 40);
            // The last call, marked done, returns true even after a cancel. Pumping it releases
            // the progress form before the dialog returns.
            EXPECT_TRUE(fUpdates.Work(100, true));
            fDispatcher.Pump();
            closedWhileShown = form.UpdateDialogs().ProgForm() == nullptr;
            return QDialog::Rejected;
        };
        EXPECT_TRUE(fUpdates.Result(urDownloading, 0, "", ""));
        EXPECT_TRUE(closedWhileShown);
        // The error text is passed every time but shown only for value 0 without a cancel,
        // appended in parentheses.
        EXPECT_TRUE(fUpdates.Result(urFinished, c.value, "Connection reset by peer", ""));
        ASSERT_EQ(fPresenter.Shown.size(), c.errorShown ? 1u : 0u);
        if (c.errorShown) {
            EXPECT_EQ(fPresenter.Shown[0].Text, Row(42) + " (Connection reset by peer)");
        }
        EXPECT_EQ(!form.isVisible(), c.windowCloses);
        // Clears the runner and destroys the window, then pumps so nothing posted for this window
        // reaches the next case.
        fRunner.OnRun = nullptr;
        fWindow.reset();
        fDispatcher.Pump();
    }
}

// A check that outlives its window answers nothing and posts nowhere.
TEST_F(ArchiveUpdateCheck, CallbacksAfterTheWindowIsGoneDoNothing) {
    OpenWindow().CheckForUpdatesActionExecute(false);
    fWindow.reset();
    // With the window gone, the result callback declines. The work callbacks still let the
    // download continue, but nothing reaches the presenter.
    EXPECT_FALSE(fUpdates.Result(urChecked, 1, "", "3.2"));
    EXPECT_TRUE(fUpdates.Work(50, false));
    EXPECT_TRUE(fUpdates.Work(100, true));
    fDispatcher.Pump();
    EXPECT_TRUE(fPresenter.Shown.empty());
}

} // namespace
} // namespace kestrova
