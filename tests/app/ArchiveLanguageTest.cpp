/*
 * Tests switching the archive window's language. LanguageDocument maps a code to its XML document,
 * with any unknown code taking the Russian one. A menu action stores the code in the registry,
 * loads that document's texts into the window, Qt's dialogs and the help path, then asks whether
 * to restart, with Yes closing the window and starting the program again. A document that cannot
 * be read falls back to the built-in texts.
 */
#include "app/ArchiveLanguage.h"

#include "ArchiveServiceFixture.h"
#include "app/AppHelp.h"
#include "platform/settings/RegFunc.h"
#include "support/QtTexts.h"

#include <QAction>
#include <QComboBox>

#include <gtest/gtest.h>

#include <fstream>

namespace kestrova {
namespace {

class ArchiveLanguage : public test::ArchiveServiceFixture {};

TEST(LanguageDocument, ChoosesTheDocumentOfTheCode) {
    const std::pair<int, const char*> cases[] = {
        {lcEnglish, "eng.xml"}, {lcUkrainian, "ukr.xml"}, {lcRussian, "rus.xml"}, {7, "rus.xml"}};
    for (const auto& [code, document] : cases)
        EXPECT_EQ(LanguageDocument(code), QString::fromLatin1(document)) << code;
}

// Each menu item stores its code, brings its document's texts into the window and its help
// file, and asks to restart; Yes closes the window and starts the program again.
TEST_F(ArchiveLanguage, TheMenuSwitchesTheLanguageAndRestartsOnYes) {
    struct TCase {
        const char* action;
        int code;
        const char* allArchives; // row 26, the folder box's first item
        const char* caption;
        const char* helpFile;
        int answer;
        const char* qtCancel; // Qt's own dialogs speak the language too
    };
    // Russian comes last because its Yes hides the window; only the English caption is checked,
    // since the others are null.
    const TCase cases[] = {
        {"EnglishAction", lcEnglish, "All archives", "Archive", "rirezizez_help_en.chm", mrNo, "Cancel"},
        {"UkrainianAction", lcUkrainian, "Усі архіви", nullptr, "rirezizez_help_uk.chm", mrNo, "Скасувати"},
        {"RussianAction", lcRussian, "Все архивы", nullptr, "rirezizez_help_ru.chm", mrYes, "Отмена"},
    };
    for (const TCase& c : cases)
        std::ofstream(fProgram / "language" / c.helpFile) << "help";
    TArchiveForm& form = OpenWindow();
    for (const TCase& c : cases) {
        fPresenter.Shown.clear();
        // The presenter's answer stands for the reply to the restart question.
        fPresenter.Answer = c.answer;
        form.Action(c.action)->trigger();
        EXPECT_TRUE(form.Action(c.action)->isChecked());
        // The chosen code must be stored for the current user, with 0 read when it is missing.
        EXPECT_EQ(GetIntParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, "LangCode", 0),
                  c.code);
        ASSERT_NE(Locl(), nullptr);
        EXPECT_EQ(form.ArchiveComvoBox()->itemText(0), QString::fromUtf8(c.allArchives)) << c.action;
        if (c.caption) {
            EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.caption));
        }
        EXPECT_EQ(HelpFile(), Program(std::string("language/") + c.helpFile));
        // Qt's own texts can change only when its catalogues are installed.
        if (test::QtCataloguesInstalled()) {
            EXPECT_EQ(test::QtCancelText(), QString::fromUtf8(c.qtCancel));
        }
        // Exactly one question, with its title from row 20 and its text from row 50.
        ASSERT_EQ(fPresenter.Shown.size(), 1u);
        EXPECT_EQ(fPresenter.Shown[0].Title, Row(20));
        EXPECT_EQ(fPresenter.Shown[0].Text, Row(50));
        const bool restart = c.answer == mrYes;
        // Yes hides the window and starts the program with no arguments; No leaves it open and
        // starts nothing.
        EXPECT_EQ(!form.isVisible(), restart);
        ASSERT_EQ(fShell.Started.size(), restart ? 1u : 0u);
        if (restart) {
            EXPECT_EQ(fShell.Started[0], Program("kestrova"));
            EXPECT_TRUE(fShell.StartedArguments[0].isEmpty());
        }
    }
}

// A document that cannot be read leaves the built-in texts, not the language used before.
TEST_F(ArchiveLanguage, AnUnreadableDocumentFallsBackToTheBuiltInTexts) {
    TArchiveForm& form = OpenWindow();
    // Row 26 before any document is read is the built-in text.
    const QString builtIn = Row(26);
    form.SetLangCode(lcEnglish, false);
    ASSERT_EQ(Row(26), "All archives");
    // A truncated document that cannot be parsed.
    std::ofstream(fProgram / "language" / "ukr.xml", std::ios::trunc) << "<Lang><ResourceStrings><RS26";
    form.SetLangCode(lcUkrainian, false);
    // The row returns to the built-in text, not the English text loaded just before, and no
    // message is shown.
    EXPECT_EQ(Row(26), builtIn);
    EXPECT_EQ(form.ArchiveComvoBox()->itemText(0), builtIn);
    EXPECT_TRUE(fPresenter.Shown.empty());
}

} // namespace
} // namespace kestrova
