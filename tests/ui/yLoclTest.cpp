/*
 * Tests the localizer and its table of resource strings. They cover the built-in rows and the
 * table's bounds, and how a language document's RS rows overwrite table rows. They also cover how
 * a document's form tag sets captions, hints and texts on Qt objects matched by object name, and
 * how the global localizer steers Qt's own translations. The last test checks how language ids map
 * to language codes. Most tests fill a TConstList with RegConst, attach it with SetConstList, then
 * hand over a document with SetLangXml; Localization applies that document to a widget tree. The
 * QtTranslations tests share the global localizer, and each clears it before ending because
 * GlobalLocl expects none at start.
 */
#include "ui/yLocl.h"

#include "support/QtTestApp.h"
#include "support/QtTexts.h"
#include "support/TempDir.h"
#include "ui/yConsts.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace kestrova;

namespace {

// A report memo as the report form will hold it: its lines are a string-list property.
class TMemoObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList Memo READ Memo WRITE SetMemo)
public:
    using QObject::QObject;
    // The localizer reaches memo lines through this Memo property, not through a widget type.
    QStringList Memo() const { return fMemo; }
    void SetMemo(const QStringList& memo) { fMemo = memo; }

private:
    // Two starting lines, so a one-line Memo text from a document can be seen to replace only the
    // first line while "second" stays.
    QStringList fMemo{"Врач:", "second"};
};

// Builds an in-memory document from lines and returns it owned, since SetLangXml takes ownership
// of a unique_ptr.
std::unique_ptr<TXmlObject> Document(const std::vector<std::string>& lines) {
    auto xml = std::make_unique<TXmlObject>();
    xml->LoadFromStrings(lines);
    return xml;
}

// Resource files live under the directory fixed at build time by KESTROVA_RESOURCE_DIR.
std::filesystem::path Resource(const char* name) {
    return std::filesystem::path(KESTROVA_RESOURCE_DIR) / name;
}

// Indices of the non-empty rows after RegConst fills a fresh table; these are the rows every
// language document must cover.
std::set<int> BuiltInRows() {
    TConstList list;
    RegConst(list);
    std::set<int> rows;
    for (int i = 0; i < list.Count(); ++i)
        if (!list.GetItems(i).isEmpty()) rows.insert(i);
    return rows;
}

// The table has 3090 rows but only 182 hold text, so gaps such as row 7 are empty. Index 3090,
// equal to Count, and -1 both throw. Row 43 uses a bare \r between its two sentences.
TEST(ConstList, HoldsTheBuiltInRows) {
    const TConstList& list = ConstList();
    EXPECT_EQ(list.Count(), 3090);
    EXPECT_EQ(BuiltInTextCount(), 182);
    EXPECT_EQ(BuiltInRows().size(), 182u);
    EXPECT_EQ(list.GetItems(3001), QString::fromUtf8("Ошибка"));
    EXPECT_EQ(list.GetItems(2840), QString::fromUtf8("Закрыть"));
    EXPECT_EQ(list.GetItems(43),
              QString::fromUtf8("Нет доступных обновлений.\rВы уже используете последнюю версию."));
    EXPECT_TRUE(list.GetItems(7).isEmpty());
    EXPECT_THROW(list.GetItems(3090), EListError);
    EXPECT_THROW(list.GetItems(-1), EListError);
}

// Writing row 5 of an empty list grows Count to 6 and leaves rows 0 to 4 empty. Initialize must
// clear the list before calling the OnDefault handler: Count falls from 6 to 2 even though the
// handler writes only row 1.
TEST(ConstList, SetItemsGrowsWithinBound) {
    TConstList list;
    list.SetItems(5, "five");
    EXPECT_EQ(list.Count(), 6);
    EXPECT_TRUE(list.GetItems(4).isEmpty());
    EXPECT_THROW(list.SetItems(TConstList::cMaxRow + 1, "x"), EListError);
    EXPECT_THROW(list.SetItems(-1, "x"), EListError);
    bool ran = false;
    list.SetOnDefault([&](TConstList& sender) {
        ran = true;
        sender.SetItems(1, "default");
    });
    list.Initialize();
    EXPECT_TRUE(ran);
    EXPECT_EQ(list.Count(), 2);
}

TEST(DoUpdateStrings, SparseRowsBoundsAndMissingValues) {
    TConstList table;
    RegConst(table);
    TLocl locl;
    // A bare <Lang /> with no table attached yet throws EKestrovaError.
    EXPECT_THROW(locl.SetLangXml(Document({"<Lang />"})), EKestrovaError);
    locl.SetConstList(&table);
    locl.SetLangXml(Document(
        {"<Lang><ResourceStrings>", "<RS3 Value=\"Scale\" />", "<RS5000 Value=\"far\" />", "<RS8 />",
         "<RS-4 Value=\"neg\" />", "<RSx Value=\"bad\" />", "<RS2000000000 Value=\"huge\" />",
         "<RS100000 Value=\"huge\" />", "<RS99999999999 Value=\"huge\" />", "</ResourceStrings></Lang>"}));
    // Row numbers come from the RS<n> tag names. RS5000 grows the table to 5001 rows and leaves
    // 3090 to 4999 empty. RS8 without Value empties row 8. The negative, non-numeric and oversized
    // names (2000000000, 100000, 99999999999) are skipped, as Count stays 5001. Row 4 keeps its
    // built-in text because this document doesn't name it.
    EXPECT_EQ(table.GetItems(3), "Scale");
    EXPECT_EQ(table.Count(), 5001);
    EXPECT_EQ(table.GetItems(5000), "far");
    for (int row : {3090, 4000, 4999})
        EXPECT_TRUE(table.GetItems(row).isEmpty()) << row;
    EXPECT_TRUE(table.GetItems(8).isEmpty()) << "a row without Value is emptied";
    EXPECT_EQ(table.GetItems(4), QString::fromUtf8("Скорость"));

    // A later document that omits a row keeps the earlier document's text.
    locl.SetLangXml(Document({"<lang><resourcestrings><RS4 Value='Speed' /></resourcestrings></lang>"}));
    EXPECT_EQ(table.GetItems(3), "Scale");
    EXPECT_EQ(table.GetItems(4), "Speed");
    EXPECT_EQ(table.Count(), 5001);
}

// Attaching a table builds the localizer's own Lang tag from it, with Code "English" and 182 RS
// children starting at RS1. The texts are the built-in ones, so the last child holds "Стоп".
TEST(DoUpdateStrings, SetConstListMirrorsTheTable) {
    TConstList table;
    RegConst(table);
    TLocl locl;
    locl.SetConstList(&table);
    TxmlTEG* lang = locl.GetLangTeg();
    EXPECT_EQ(lang->ParamByName("Code"), "English");
    const TxmlTEG* strings = lang->SubTEGs().SearchByName("ResourceStrings");
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(strings->SubTEGs().Count(), 182);
    EXPECT_EQ(strings->SubTEGs().GetItem(0)->Name(), "RS1");
    EXPECT_EQ(strings->SubTEGs().GetItem(181)->ParamByName("Value"), "Стоп");
}

// One resource document: its file, the Code its root must carry, and which text row 3001 must end
// with (0 English, 1 Russian, 2 Ukrainian).
struct LanguageDocument {
    const char* file;
    const char* code;
    int row3001;
};

class LanguageDocuments : public ::testing::TestWithParam<LanguageDocument> {};

TEST_P(LanguageDocuments, OverrideEveryBuiltInRow) {
    auto xml = std::make_unique<TXmlObject>();
    ASSERT_TRUE(xml->LoadFromFile(Resource(GetParam().file)));
    EXPECT_EQ(xml->RootTEG()->ParamByName("Code"), GetParam().code);
    const TxmlTEG* strings = xml->TegByPath("Lang\\ResourceStrings");
    ASSERT_NE(strings, nullptr);
    std::set<int> rows;
    for (int i = 0; i < strings->SubTEGs().Count(); ++i)
        rows.insert(std::stoi(strings->SubTEGs().GetItem(i)->Name().substr(2)));
    std::set<int> expected = BuiltInRows();
    // Rows of the documents alone: the interval export's failure message, a file that is
    // not a recording, and what could not be opened.
    expected.insert({83, 84, 85});
    EXPECT_EQ(rows, expected);
    for (const char* form :
         {"kvECGFuncTestForm", "PatientsForm", "DoctorsForm", "PortSelectForm", "ArchiveForm", "StartForm",
          "ArchiveSelectForm", "ProgForm", "SelectTimeIntervalForm", "AboutForm", "ReportForm", "DoctorForm",
          "PatientForm"})
        EXPECT_NE(xml->RootTEG()->SubTEGs().SearchByName(form), nullptr) << form;

    // The files are in the writer's own form: loading and saving changes nothing.
    std::vector<std::string> saved;
    TXmlObject copy;
    copy.LoadFromFile(Resource(GetParam().file));
    copy.SaveToStrings(saved);
    std::ifstream in(Resource(GetParam().file), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The files start with a UTF-8 byte order mark, which SaveToStrings does not produce, so only
    // the rest is compared.
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    std::string joined;
    for (const auto& line : saved)
        joined += line + "\n";
    // Each saved line is joined with "\n", so a file must use LF endings and end with a newline to
    // compare equal.
    EXPECT_EQ(text.substr(3), joined);

    TConstList table;
    RegConst(table);
    TLocl locl;
    locl.SetConstList(&table);
    locl.SetLangXml(std::move(xml));
    // Rows 83 to 85 lie inside the 3090 built-in rows, so loading a full document does not grow
    // the table.
    EXPECT_EQ(table.Count(), 3090);
    // The Holter panel's captions and questions speak the document's language too.
    for (int row = 111; row <= 120; ++row)
        EXPECT_EQ(table.GetItems(row) == ConstList().GetItems(row), GetParam().row3001 == 1) << row;
    EXPECT_EQ(table.GetItems(3001), QString::fromUtf8(GetParam().row3001 == 0   ? "Error"
                                                      : GetParam().row3001 == 1 ? "Ошибка"
                                                                                : "Помилка"));
}

// Each document runs through the whole OverrideEveryBuiltInRow test.
INSTANTIATE_TEST_SUITE_P(Resources, LanguageDocuments,
                         ::testing::Values(LanguageDocument{"eng.xml", "English", 0},
                                           LanguageDocument{"rus.xml", "Russian", 1},
                                           LanguageDocument{"ukr.xml", "Ukrainian", 2}));

TEST(Localization, ValidateNameStripsInstanceSuffix) {
    // Only a last "_" followed by digits is stripped. "Button1" has no underscore and "Form_" has
    // no digits after it, so both stay whole; "_1" becomes empty; "A_1_2" loses only "_2".
    const std::pair<const char*, const char*> cases[] = {
        {"PatientForm_2", "PatientForm"},
        {"OkButton_13", "OkButton"},
        {"Button1", "Button1"},
        {"Form_", "Form_"},
        {"_1", ""},
        {"Plain", "Plain"},
        {"A_1_2", "A_1"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TLocl::ValidateName(in), out) << in;
}

// A dialog named PatientForm_2 whose children each start with a known text, so a test can tell
// which of them the localizer changed.
class LocalizationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureQApplication(); }

    void SetUp() override {
        fForm.setObjectName("PatientForm_2");
        fForm.setWindowTitle("design");
        auto* frame = new QFrame(&fForm); // buttons sit inside containers in Qt
        fOk = new QPushButton("design", frame);
        fOk->setObjectName("OkButton_3");
        fLabel = new QLabel("design", &fForm);
        fLabel->setObjectName("NameLabel");
        fGroup = new QGroupBox("design", &fForm);
        fGroup->setObjectName("Group");
        fEdit = new QLineEdit("design", &fForm);
        fEdit->setObjectName("NameEdit");
        fCombo = new QComboBox(&fForm);
        fCombo->setObjectName("Gender");
        fCombo->addItems({"1", "2", "3", "4", "5"});
        fStatus = new QStatusBar(&fForm);
        fStatus->setObjectName("StatusBar");
        // The panels start without a parent; addWidget puts them inside the status bar.
        fPanels = {new QLabel("p0"), new QLabel("p1")};
        for (QLabel* panel : fPanels)
            fStatus->addWidget(panel);
        fTree = new QTreeWidget(&fForm);
        fTree->setObjectName("ListView");
        fTree->setHeaderLabels({"c0", "c1", "c2"});
        fTabs = new QTabWidget(&fForm);
        fTabs->setObjectName("Pages");
        // The page starts without a parent; addTab places it in the tab widget.
        fPage = new QWidget;
        fPage->setObjectName("InfoPage");
        fTabs->addTab(fPage, "design");
        fAction = new QAction("design", &fForm);
        fAction->setObjectName("SaveAction");
        fMemo = new TMemoObject(&fForm);
        fMemo->setObjectName("DoctorMemo");
        fNote = new QPlainTextEdit("a\nb\nc", &fForm);
        fNote->setObjectName("NoteMemo");
        // A dialog owned by the form, holding a button whose name carries no suffix, to show that
        // localization does not descend into it.
        fChildDialog = new QDialog(&fForm);
        fInnerOk = new QPushButton("inner", fChildDialog);
        fInnerOk->setObjectName("OkButton");
    }

    // Each call uses a fresh localizer and an empty table; the documents here carry no
    // ResourceStrings, so only Localization on fForm matters.
    void Apply(const std::vector<std::string>& lines) {
        TLocl locl;
        TConstList table;
        locl.SetConstList(&table);
        locl.SetLangXml(Document(lines));
        locl.Localization(&fForm);
    }

    QDialog fForm;
    QPushButton* fOk = nullptr;
    QLabel* fLabel = nullptr;
    QGroupBox* fGroup = nullptr;
    QLineEdit* fEdit = nullptr;
    QComboBox* fCombo = nullptr;
    QStatusBar* fStatus = nullptr;
    std::vector<QLabel*> fPanels;
    QTreeWidget* fTree = nullptr;
    QTabWidget* fTabs = nullptr;
    QWidget* fPage = nullptr;
    QAction* fAction = nullptr;
    TMemoObject* fMemo = nullptr;
    QPlainTextEdit* fNote = nullptr;
    QDialog* fChildDialog = nullptr;
    QPushButton* fInnerOk = nullptr;
};

TEST_F(LocalizationTest, AppliesTextsByObjectName) {
    // Caption sets window titles, button and label texts and group titles; Hint sets tool tips.
    // Attribute names ignore case ("caption"). The NoSuchThing tag, which matches no object, is
    // passed over.
    Apply(
        {"<Lang><PatientForm Caption=\"Patient\" Hint=\"tip\">",
         "<OkButton Caption=\"&amp;Apply\" Hint=\"Saves\" />", "<NameLabel Caption=\"Name\" />",
         "<Group caption=\"Box\" />", "<NameEdit Text=\"typed\" />",
         "<Gender><Items Text=\"Male&#13;&#10;Female&#13;Other\" /></Gender>",
         "<StatusBar><Panels><Item0 Text=\"&nbsp;Recorder\" /><Item7 Text=\"skipped\" /><ItemX Text=\"bad\" "
         "/>"
         "</Panels></StatusBar>",
         "<ListView><Columns><Item0 Caption=\"Name\" /><Item2 Caption=\"Birth date\" /></Columns></ListView>",
         "<InfoPage Caption=\"Information\" />", "<SaveAction Caption=\"Save\" Hint=\"Save it\" />",
         "<DoctorMemo><Memo Text=\"Doctor:\" /></DoctorMemo>", "<NoSuchThing Caption=\"x\" />",
         "<NoteMemo><Lines Text=\"Note&#13;&#10;\" /></NoteMemo>",
         "<Pages><Tabs Text=\"Info&#10;Extra\" /></Pages>", "</PatientForm></Lang>"});
    EXPECT_EQ(fForm.windowTitle(), "Patient");
    EXPECT_EQ(fForm.toolTip(), "tip");
    EXPECT_EQ(fOk->text(), "&Apply");
    EXPECT_EQ(fOk->toolTip(), "Saves");
    EXPECT_EQ(fLabel->text(), "Name");
    EXPECT_EQ(fGroup->title(), "Box");
    EXPECT_EQ(fEdit->text(), "typed");
    QStringList items;
    for (int i = 0; i < fCombo->count(); ++i)
        items << fCombo->itemText(i);
    // The Items text splits at CR LF and at a lone CR, giving three items that replace items 0 to
    // 2; items "4" and "5" stay.
    EXPECT_EQ(items, (QStringList{"Male", "Female", "Other", "4", "5"}));
    // &nbsp; arrives as a plain space. Item7 has no seventh panel and ItemX no number, so panel 1
    // keeps "p1".
    EXPECT_EQ(fPanels[0]->text(), " Recorder");
    EXPECT_EQ(fPanels[1]->text(), "p1");
    EXPECT_EQ(fTree->headerItem()->text(0), "Name");
    // Column 1 is not named in the document and keeps its design header.
    EXPECT_EQ(fTree->headerItem()->text(1), "c1");
    EXPECT_EQ(fTree->headerItem()->text(2), "Birth date");
    EXPECT_EQ(fTabs->tabText(0), "Info") << "the Tabs list comes after the page's own caption";
    // Lines replaces only as many lines as it holds; the trailing CR LF does not blank "b".
    EXPECT_EQ(fNote->toPlainText(), "Note\nb\nc");
    EXPECT_EQ(fAction->text(), "Save");
    EXPECT_EQ(fAction->toolTip(), "Save it");
    EXPECT_EQ(fMemo->Memo(), (QStringList{"Doctor:", "second"}));
    EXPECT_EQ(fInnerOk->text(), "inner") << "a dialog owned by the form has its own tag";
}

// Only the localizer's own attributes take effect, so Qt property names such as objectName,
// styleSheet, windowTitle, enabled and inputMask do nothing.
TEST_F(LocalizationTest, ReachesNoOtherProperty) {
    Apply({"<Lang><PatientForm objectName=\"renamed\" styleSheet=\"color: red\" windowTitle=\"t\" "
           "enabled=\"false\">",
           "<OkButton_3 Caption=\"suffix in the document is not stripped\" />",
           "<NameEdit Text=\"ok\" objectName=\"x\" inputMask=\"999\" />",
           "<Gender><currentText Text=\"x\" /><Items /></Gender>", "</PatientForm></Lang>"});
    EXPECT_EQ(fForm.objectName(), "PatientForm_2");
    EXPECT_TRUE(fForm.styleSheet().isEmpty());
    EXPECT_EQ(fForm.windowTitle(), "design");
    EXPECT_TRUE(fForm.isEnabled());
    // Object names lose their suffix before matching but document tag names don't, so OkButton_3
    // finds nothing.
    EXPECT_EQ(fOk->text(), "design");
    EXPECT_EQ(fEdit->text(), "ok");
    EXPECT_EQ(fEdit->objectName(), "NameEdit");
    EXPECT_TRUE(fEdit->inputMask().isEmpty());
    // A currentText child and an empty Items tag both leave the combo items as they were.
    EXPECT_EQ(fCombo->itemText(0), "1");
}

// A document without the form's tag changes nothing. A localizer with no document changes nothing
// and stays unmodified.
TEST_F(LocalizationTest, WithoutMatchingTagNothingChanges) {
    Apply({"<Lang><OtherForm Caption=\"x\" /></Lang>"});
    EXPECT_EQ(fForm.windowTitle(), "design");
    TLocl empty;
    empty.Localization(&fForm);
    EXPECT_EQ(fForm.windowTitle(), "design");
    EXPECT_FALSE(empty.IsModified());
}

TEST(GlobalLocl, SetAndReplace) {
    // This expects no global localizer at start, which is why the tests that install one clear it
    // before they end.
    EXPECT_EQ(Locl(), nullptr);
    SetLocl(std::make_unique<TLocl>());
    TLocl* first = Locl();
    ASSERT_NE(first, nullptr);
    SetLocl(std::make_unique<TLocl>());
    EXPECT_NE(Locl(), nullptr);
    SetLocl(nullptr);
    EXPECT_EQ(Locl(), nullptr);
}

// Qt's own translations are part of the Qt installation; without them there is nothing to see.
bool QtCataloguesMissing() {
    // A QApplication must exist before the installed catalogues can be checked.
    test::EnsureQApplication();
    return !test::QtCataloguesInstalled();
}

// A new global localizer with a document of the resources, as the archive window puts in.
void InstallDocument(TConstList& aTable, const char* aFile) {
    // An ASSERT in this void helper leaves only the helper; the calling test carries on after it.
    auto locl = std::make_unique<TLocl>();
    locl->SetConstList(&aTable);
    auto xml = std::make_unique<TXmlObject>();
    ASSERT_TRUE(xml->LoadFromFile(Resource(aFile)));
    locl->SetLangXml(std::move(xml));
    SetLocl(std::move(locl));
}

// Qt's own dialogs (file, print, button boxes) speak the language of the global localizer,
// whether a new localizer comes in (the archive window) or the one in place takes another
// document (the recorder window), and English again without Qt's translations.
TEST(QtTranslations, FollowTheGlobalLocalizersDocument) {
    if (QtCataloguesMissing())
        GTEST_SKIP() << "Qt's translations (package qt6-translations-l10n) are not installed";
    struct TCase {
        const char* file;
        const char* cancel;
        const char* open; // the title of a file dialog given none
    };
    // Ukrainian comes twice so that a return from English to Ukrainian is checked, not only a
    // first load.
    const TCase cases[] = {{"rus.xml", "Отмена", "Открыть"},
                           {"ukr.xml", "Скасувати", "Відкрити"},
                           {"eng.xml", "Cancel", "Open"},
                           {"ukr.xml", "Скасувати", "Відкрити"}};
    TConstList table;
    RegConst(table);
    // One pass installs a new global localizer for each document; the other gives each document to
    // the localizer already in place.
    for (const bool newLocalizer : {true, false}) {
        SetLocl(std::make_unique<TLocl>());
        // The shared table is attached at the start of each pass, so both passes update the same
        // rows.
        Locl()->SetConstList(&table);
        for (const TCase& c : cases) {
            if (newLocalizer) {
                InstallDocument(table, c.file);
            } else {
                auto xml = std::make_unique<TXmlObject>();
                ASSERT_TRUE(xml->LoadFromFile(Resource(c.file)));
                Locl()->SetLangXml(std::move(xml));
            }
            EXPECT_EQ(test::QtCancelText(), QString::fromUtf8(c.cancel)) << c.file << " new " << newLocalizer;
            EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QString::fromUtf8(c.open))
                << c.file << " new " << newLocalizer;
        }
        // A localizer whose document could not be read runs on the built-in Russian texts.
        SetLocl(std::make_unique<TLocl>());
        EXPECT_EQ(test::QtCancelText(), QString::fromUtf8("Отмена")) << "new " << newLocalizer;
        // No localizer: nothing of the last language stays with Qt.
        SetLocl(nullptr);
        // Qt's own English text, with no translation left over from the last document.
        EXPECT_EQ(test::QtCancelText(), "Cancel");
    }
}

// Without Qt's catalogue the program goes on with Qt's dialogs in English, not in the language
// used before.
TEST(QtTranslations, AMissingCatalogueLeavesQtInEnglish) {
    if (QtCataloguesMissing())
        GTEST_SKIP() << "Qt's translations (package qt6-translations-l10n) are not installed";
    TConstList table;
    RegConst(table);
    InstallDocument(table, "ukr.xml");
    ASSERT_EQ(test::QtCancelText(), QString::fromUtf8("Скасувати"));
    // An empty folder as Qt's catalogue folder, so no catalogue can be found for the next
    // document.
    test::TempDir empty;
    SetQtTranslationsFolder(QString::fromStdString(empty.Path().string()));
    InstallDocument(table, "rus.xml");
    EXPECT_EQ(test::QtCancelText(), "Cancel");
    // The program's own table still switches to Russian even though Qt's catalogue is missing.
    EXPECT_EQ(table.GetItems(3001), QString::fromUtf8("Ошибка"));
    // Resets the catalogue folder and clears the global localizer so later tests start clean.
    SetQtTranslationsFolder({});
    SetLocl(nullptr);
}

TEST(SystemLanguage, LanguageIdsMapToCodes) {
    // Pairs of id and expected code: some ids map to themselves (0x09, 0x19, 0x22, 0x07, 0x23),
    // while 0x16, 0x13 and 0 map to 0.
    const std::pair<int, int> cases[] = {
        {0x09, 9}, {0x19, 19}, {0x22, 22}, {0x16, 0}, {0x13, 0}, {0x07, 7}, {0x23, 0x23}, {0, 0},
    };
    for (const auto& [id, code] : cases)
        EXPECT_EQ(LangCodeFromLangId(id), code) << id;
    // Primary ids taken from Qt locales reach the matching lc constants; Portuguese gets 0, having
    // no code.
    EXPECT_EQ(LangCodeFromLangId(PrimaryLangIdFromLocale(QLocale(QLocale::Ukrainian))), lcUkrainian);
    EXPECT_EQ(LangCodeFromLangId(PrimaryLangIdFromLocale(QLocale(QLocale::Russian))), lcRussian);
    EXPECT_EQ(LangCodeFromLangId(PrimaryLangIdFromLocale(QLocale(QLocale::English))), lcEnglish);
    EXPECT_EQ(LangCodeFromLangId(PrimaryLangIdFromLocale(QLocale(QLocale::Portuguese))), 0);
    const int sys = GetSysLang();
    // GetSysLang may give 22 only when the system locale's language is Ukrainian; any other result
    // is not checked against the locale.
    EXPECT_TRUE(sys != 22 || QLocale::system().language() == QLocale::Ukrainian);
}

} // namespace

#include "yLoclTest.moc"
