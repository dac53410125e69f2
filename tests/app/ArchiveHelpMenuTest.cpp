/*
 * Tests the archive window's help menu against the service fixture's doubles: an opener that
 * records addresses, a shell that records files opened and programs started with their working
 * folders, and a dialog runner. Each test triggers actions by object name and compares what the
 * doubles collected. The fetcher test destroys and reopens the window for each case, so what
 * happens at creation is seen again every time.
 */
#include "app/ArchiveHelpMenu.h"

#include "ArchiveServiceFixture.h"
#include "platform/settings/RegFunc.h"
#include "ui/About.h"

#include <QAction>

#include <gtest/gtest.h>

#include <fstream>

namespace kestrova {
namespace {

class ArchiveHelpMenu : public test::ArchiveServiceFixture {};

TEST_F(ArchiveHelpMenu, EmailAndWebSiteOpenOurAddresses) {
    TArchiveForm& form = OpenWindow();
    form.Action("SendEmailAction")->trigger();
    form.Action("WebSiteAction")->trigger();
    // Triggered in this order, the opener must record the mail address with its mailto: prefix
    // first and the site second; the shell starts nothing for either.
    EXPECT_EQ(fOpener.Opened, (std::vector<QString>{QString("mailto:") + cMakerEmail,
                                                    QString::fromLatin1(cSendingServiceSite)}));
    EXPECT_TRUE(fShell.Started.empty());
}

TEST_F(ArchiveHelpMenu, AboutShowsTheStationName) {
    TArchiveForm& form = OpenWindow();
    QString name;
    // The runner stands in for showing the dialog: it reads the About form's name and accepts
    // without any display.
    fRunner.OnRun = [&](QDialog& aDialog) {
        if (auto* about = dynamic_cast<TAboutForm*>(&aDialog)) name = about->AppName();
        return QDialog::Accepted;
    };
    form.Action("AboutAction")->trigger();
    EXPECT_EQ(fRunner.Runs, 1);
    // The About dialog runs once and its name equals the text in row 45 of the constant list.
    EXPECT_EQ(name, Row(45));
}

// Help opens the language's help file with the desktop's program; without one nothing opens.
TEST_F(ArchiveHelpMenu, HelpOpensTheHelpFileOfTheLanguage) {
    TArchiveForm& form = OpenWindow();
    form.Action("HelpAction")->trigger();
    // Before the help file exists, triggering help opens nothing.
    EXPECT_TRUE(fShell.Opened.empty());
    std::ofstream(fProgram / "language" / "rirezizez_help_en.chm") << "help";
    // The language is set only after the file is written, so the second trigger finds the English
    // help file.
    form.SetLangCode(lcEnglish, false);
    form.Action("HelpAction")->trigger();
    EXPECT_EQ(fShell.Opened, std::vector<QString>{Program("language/rirezizez_help_en.chm")});
}

// Row 48 names a web address or a document of ours; a name reaching into other folders is
// not opened.
TEST_F(ArchiveHelpMenu, PrivacyPolicyOpensTheAddressOrOurDocument) {
    std::ofstream(fProgram / "language" / "Policy_en.rtf") << "policy";
    // The two documents sit in different folders: the _en one under language/ and the _ru one in
    // the program folder, and each case expects the full path where its file sits.
    std::ofstream(fProgram / "Policy_ru.rtf") << "policy";
    struct TCase {
        const char* row;
        QString url;
        QString path;
    };
    // An address goes to the opener only, a document name to the shell as a full path, and a name
    // climbing out with .. or an empty row opens nothing at all.
    const TCase cases[] = {
        {"https://www.kestrova.example/privacy/", "https://www.kestrova.example/privacy/", ""},
        {"Policy_en.rtf", "", Program("language/Policy_en.rtf")},
        {"Policy_ru.rtf", "", Program("Policy_ru.rtf")},
        {"../../etc/passwd", "", ""},
        {"", "", ""},
    };
    TArchiveForm& form = OpenWindow();
    for (const TCase& c : cases) {
        // Both doubles are cleared per case, so each expectation sees only this one trigger.
        fOpener.Opened.clear();
        fShell.Opened.clear();
        ConstList().SetItems(48, QString::fromUtf8(c.row));
        form.Action("PrivacyPolicyAction")->trigger();
        EXPECT_EQ(fOpener.Opened, c.url.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.url})
            << c.row;
        EXPECT_EQ(fShell.Opened, c.path.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.path})
            << c.row;
    }
}

// The fetcher is offered only where its file is installed, starts in its own folder, and
// runs once at creation when the program's settings key did not exist yet.
TEST_F(ArchiveHelpMenu, TheFetcherIsOfferedOnlyWhenInstalled) {
    struct TCase {
        bool installed;
        bool keyExisted;
        std::size_t startsAtCreation;
    };
    const QString fetcher = Program("VEVodevod/DEDevudozEravado.exe");
    // Four cases cover installed or not against key present or not; only installed with no key yet
    // starts the fetcher at creation.
    for (const TCase c : {TCase{false, true, 0}, {false, false, 0}, {true, true, 0}, {true, false, 1}}) {
        std::filesystem::remove_all(fProgram / "VEVodevod");
        if (c.installed) {
            std::filesystem::create_directories(fProgram / "VEVodevod");
            std::ofstream(fetcher.toStdString()) << "MZ";
        }
        if (c.keyExisted) {
            // Writing any value makes the key exist at creation, while removing the fixture's user
            // folder makes it absent.
            SetIntParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "Probe", 1);
        } else {
            std::filesystem::remove_all(fDir / "user");
        }
        fShell.Started.clear();
        fShell.WorkingFolders.clear();
        TArchiveForm& form = OpenWindow();
        EXPECT_EQ(form.Action("FetcherAction")->isVisible(), c.installed);
        EXPECT_EQ(fShell.Started.size(), c.startsAtCreation);
        // Running the command directly adds one start when the file is installed and none
        // otherwise.
        form.FetcherActionExecute();
        const std::size_t started = c.startsAtCreation + (c.installed ? 1 : 0);
        ASSERT_EQ(fShell.Started.size(), started);
        // Every start, at creation or from the command, uses the fetcher's path and its own folder
        // as the working folder.
        for (std::size_t i = 0; i < started; ++i) {
            EXPECT_EQ(fShell.Started[i], fetcher);
            EXPECT_EQ(fShell.WorkingFolders[i], Program("VEVodevod"));
        }
        fWindow.reset();
        // The window is destroyed and pending events pumped, so the next case opens a fresh window
        // and runs creation again.
        fDispatcher.Pump();
    }
}

} // namespace
} // namespace kestrova
