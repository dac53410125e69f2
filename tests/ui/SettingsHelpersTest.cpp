/*
 * Exercises the settings and UI helper functions against throwaway folders and widgets. It covers
 * the registry-style parameter store rooted in a temporary directory, saving and restoring window,
 * panel and list-column geometry through an INI file, the palette tables and the BGR colour
 * conversion, the display-channel bit count, and the version marker read from a binary. Each
 * registry test points both root scopes at their own temporary folders before it runs and clears
 * them afterwards. The palette test flips a global flag and sets it back to light before it ends.
 */
#include "platform/settings/RegFunc.h"
#include "ui/Palette.h"
#include "ui/SimpleVersion.h"
#include "ui/WindowState.h"
#include "ui/ySelForm.h"

#include "platform/settings/IniFile.h"

#include "support/QtTestApp.h"
#include "support/TempDir.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrova;

namespace {

class RegFuncTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSettingsRootFolder(TRootKey::rkCurrentUser, fDir / "user");
        SetSettingsRootFolder(TRootKey::rkLocalMachine, fDir / "machine");
    }
    void TearDown() override {
        // An empty path clears the folders set in SetUp, and the next test sets its own again.
        SetSettingsRootFolder(TRootKey::rkCurrentUser, {});
        SetSettingsRootFolder(TRootKey::rkLocalMachine, {});
    }
    test::TempDir fDir;
    const TRootKey cu = TRootKey::rkCurrentUser;
};

TEST_F(RegFuncTest, DefaultsForMissingEmptyAndWrongKinds) {
    EXPECT_EQ(GetStrParamFromRegistry(cu, cProductRegistryPath, "RecordsPath", "def"), "def");
    EXPECT_EQ(GetIntParamFromRegistry(cu, cProductRegistryPath, "LangCode", 19), 19);
    EXPECT_EQ(GetFloatParamFromRegistry(cu, cProductRegistryPath, "LastCheckUpdate", 0.5), 0.5);
    EXPECT_TRUE(GetBoolParamFromRegistry(cu, cProductRegistryPath, "ShowZarReaderStartWindow", true));
    // Reading with defaults does not create the key: after four misses it still does not exist.
    EXPECT_FALSE(KeyExist(cu, cProductRegistryPath));

    ASSERT_TRUE(SetStrParamToRegistry(cu, cProductRegistryPath, "Empty", ""));
    ASSERT_TRUE(SetStrParamToRegistry(cu, cProductRegistryPath, "LangCode", "9"));
    ASSERT_TRUE(SetIntParamToRegistry(cu, cProductRegistryPath, "SelectedPatient", 42));
    ASSERT_TRUE(SetFloatParamToRegistry(cu, cProductRegistryPath, "LastCheckUpdate", 45000.25));
    ASSERT_TRUE(SetBoolParamToRegistry(cu, cProductRegistryPath, "ShowZarReaderStartWindow", false));
    // A getter only accepts a value written with its own kind. The string "9" is not read as an
    // integer, an integer is not read as a string or a float, and an empty string falls back to
    // the default.
    EXPECT_EQ(GetStrParamFromRegistry(cu, cProductRegistryPath, "Empty", "def"), "def")
        << "empty text gives the default";
    EXPECT_EQ(GetIntParamFromRegistry(cu, cProductRegistryPath, "LangCode", 19), 19)
        << "a string is not an integer";
    EXPECT_EQ(GetStrParamFromRegistry(cu, cProductRegistryPath, "SelectedPatient", "x"), "x");
    EXPECT_EQ(GetFloatParamFromRegistry(cu, cProductRegistryPath, "SelectedPatient", -1.0), -1.0);
    EXPECT_EQ(GetIntParamFromRegistry(cu, cProductRegistryPath, "SelectedPatient", 0), 42);
    // 45000.25 comes back exactly equal to what was written.
    EXPECT_EQ(GetFloatParamFromRegistry(cu, cProductRegistryPath, "LastCheckUpdate", 0), 45000.25);
    EXPECT_FALSE(GetBoolParamFromRegistry(cu, cProductRegistryPath, "ShowZarReaderStartWindow", true));
    EXPECT_FALSE(KeyExist(TRootKey::rkLocalMachine, cProductRegistryPath)) << "scopes are separate";

    ASSERT_TRUE(CheckKey(cu, cProductRegistryPath + "\\Archives\\A"));
    // The list is seeded with a stale entry, which shows that ReadKeySection replaces the contents
    // rather than appending. After the delete it returns false and leaves the list empty.
    QStringList names{"stale"};
    EXPECT_TRUE(ReadKeySection(cu, cProductRegistryPath + "\\Archives", names));
    EXPECT_EQ(names, QStringList{"A"});
    EXPECT_TRUE(DeleteKey(cu, cProductRegistryPath + "\\Archives"));
    EXPECT_FALSE(ReadKeySection(cu, cProductRegistryPath + "\\Archives", names));
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(RegFuncTest, UnwritableStoreReportsFalse) {
    // A regular file named blocker makes any folder beneath it impossible to create. Writes and
    // CheckKey therefore fail, and reads fall back to their defaults.
    std::ofstream(fDir / "blocker") << "x";
    SetSettingsRootFolder(cu, fDir / "blocker" / "sub");
    EXPECT_FALSE(SetIntParamToRegistry(cu, cProductRegistryPath, "LangCode", 9));
    EXPECT_FALSE(CheckKey(cu, cProductRegistryPath));
    EXPECT_EQ(GetIntParamFromRegistry(cu, cProductRegistryPath, "LangCode", 19), 19);
}

class WindowStateTest : public ::testing::Test {
protected:
    // Widgets need a QApplication, created once for the whole suite.
    static void SetUpTestSuite() { test::EnsureQApplication(); }
    test::TempDir fDir;
    std::filesystem::path Ini() const { return fDir / "config.ini"; }
};

TEST_F(WindowStateTest, NormalGeometryRoundTrips) {
    QWidget saved;
    saved.setGeometry(30, 40, 500, 300);
    ASSERT_TRUE(SaveWindowState(&saved, Ini(), "ECGFuncTestForm"));
    QWidget loaded;
    loaded.setGeometry(0, 0, 100, 100);
    // Sections are matched case-insensitively: the state is saved as ECGFuncTestForm and loaded as
    // ecgfunctestform.
    LoadWindowState(&loaded, Ini(), "ecgfunctestform");
    EXPECT_EQ(loaded.geometry(), QRect(30, 40, 500, 300));
    EXPECT_EQ(loaded.windowState(), Qt::WindowNoState);
}

TEST_F(WindowStateTest, AWindowWithoutASavedPlaceIsLeftToTheWindowManager) {
    // Only Width and Height are written, so the window is resized but not moved, and WA_Moved
    // stays clear.
    TIniFile ini(Ini());
    ini.WriteInteger("F", "Width", 500);
    ini.WriteInteger("F", "Height", 300);
    QWidget fresh;
    LoadWindowState(&fresh, Ini(), "F");
    EXPECT_EQ(fresh.size(), QSize(500, 300));
    EXPECT_FALSE(fresh.testAttribute(Qt::WA_Moved));
    // A saved place is taken as it stands, even one at the very corner.
    ini.WriteInteger("F", "Left", 0);
    ini.WriteInteger("F", "Top", 0);
    QWidget placed;
    LoadWindowState(&placed, Ini(), "F");
    EXPECT_TRUE(placed.testAttribute(Qt::WA_Moved));
    EXPECT_EQ(placed.geometry(), QRect(0, 0, 500, 300));
}

TEST_F(WindowStateTest, MaximizedWindowIsRestoredMaximized) {
    QWidget saved;
    saved.setGeometry(30, 40, 500, 300);
    saved.showMaximized();
    ASSERT_TRUE(SaveWindowState(&saved, Ini(), "ArchiveForm"));
    const TIniFile ini(Ini());
    // State 2 marks maximized, and Width keeps the normal 500. On loading, the widget is maximized
    // and its current geometry is kept.
    EXPECT_EQ(ini.ReadInteger("ArchiveForm", "State", -1), 2);
    EXPECT_EQ(ini.ReadInteger("ArchiveForm", "Width", -1), 500) << "the restored size is saved";
    QWidget loaded;
    loaded.setGeometry(1, 2, 123, 99);
    LoadWindowState(&loaded, Ini(), "ArchiveForm");
    EXPECT_TRUE(loaded.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(loaded.geometry(), QRect(1, 2, 123, 99)) << "the restored size is left alone";
}

TEST_F(WindowStateTest, MinimizedStateShowsTheWindowMinimized) {
    // State 1 shows the widget minimized, and its normal size stays at the 123 by 99 it had.
    TIniFile(Ini()).WriteInteger("F", "State", 1);
    QWidget loaded;
    loaded.setGeometry(1, 2, 123, 99);
    LoadWindowState(&loaded, Ini(), "F");
    EXPECT_TRUE(loaded.isVisible());
    EXPECT_TRUE(loaded.windowState() & Qt::WindowMinimized);
    EXPECT_EQ(loaded.normalGeometry().size(), QSize(123, 99));
}

TEST_F(WindowStateTest, PanelsAndColumns) {
    QWidget parent;
    auto* panel = new QWidget(&parent);
    panel->setGeometry(5, 6, 70, 80);
    // With sfHeight only the height is saved. Loading with both flags therefore takes height 80
    // from the file and keeps the current width 71.
    ASSERT_TRUE(SaveState(panel, Ini(), "BottomPanel", sfHeight));
    panel->setGeometry(5, 6, 71, 10);
    LoadState(panel, Ini(), "BottomPanel", sfHeight | sfWidth);
    EXPECT_EQ(panel->geometry(), QRect(5, 6, 71, 80));

    QTreeWidget list;
    list.setHeaderLabels({"a", "b", "c"});
    list.header()->resizeSection(0, 120);
    list.header()->resizeSection(1, 60);
    ASSERT_TRUE(SaveListView(&list, Ini(), "InvList"));
    TIniFile ini(Ini());
    // Column1 becomes -7 and Column2 becomes -2. The first is ignored, so section 1 keeps 33, and
    // the second leaves section 2 at its size hint; Column0 restores 120.
    ini.WriteInteger("InvList", "Column1", -7);
    ini.WriteInteger("InvList", "Column2", -2);
    QTreeWidget other;
    other.setHeaderLabels({"a", "b", "c"});
    other.header()->resizeSection(1, 33);
    LoadListView(&other, Ini(), "InvList");
    EXPECT_EQ(other.header()->sectionSize(0), 120);
    EXPECT_EQ(other.header()->sectionSize(1), 33) << "values below -2 are ignored";
    EXPECT_EQ(other.header()->sectionSize(2), other.header()->sectionSizeHint(2));
}

TEST(Palette, TablesAndColourConversion) {
    // UseLightPalette is a global, so the test expects light on entry and restores it before
    // leaving.
    ASSERT_TRUE(UseLightPalette);
    EXPECT_EQ(GetPaletteColor(pkTrace), 0x970000u);
    EXPECT_EQ(GetPaletteColor(pkMarker), 0u);
    // Indices 9 and 0 give 0 in both palettes.
    EXPECT_EQ(GetPaletteColor(9), 0u);
    EXPECT_EQ(GetPaletteColor(0), 0u);
    UseLightPalette = false;
    EXPECT_EQ(GetPaletteColor(pkMarker), 0xC0C0C0u);
    EXPECT_EQ(GetPaletteColor(pkGridMajor), 0xA45200u);
    EXPECT_EQ(GetPaletteColor(9), 0u);
    UseLightPalette = true;
    // $00BBGGRR: the light trace colour $970000 is dark blue.
    EXPECT_EQ(TColorToQColor(0x970000), QColor(0, 0, 0x97));
    EXPECT_EQ(TColorToQColor(0xABEAFE), QColor(0xFE, 0xEA, 0xAB));
    // The top byte is dropped; only the low three bytes are read as red, green and blue.
    EXPECT_EQ(TColorToQColor(0xFF0000FF), QColor(0xFF, 0, 0));
    EXPECT_EQ(QColorToTColor(QColor(0x12, 0x34, 0x56)), 0x563412u);
}

TEST(ChannelMask, CountsOnlyDisplayChannels) {
    // Only the low 27 bits count: the top five bits alone give 0, and all 32 bits set give 27.
    EXPECT_EQ(GetChannelCount((1u << 0) | (1u << 11) | (1u << 26)), 3);
    EXPECT_EQ(GetChannelCount(0xF8000000u), 0);
    EXPECT_EQ(GetChannelCount(0xFFFFFFFFu), 27);
}

TEST(ModuleVersion, ReadsTheBuiltInMarker) {
    EXPECT_EQ(ProgramVersion(), "1.0.0.0");
    EXPECT_EQ(DetectModuleVersion("/proc/self/exe"), "1.0.0.0");
    test::TempDir dir;
    const std::string marker = "KESTROVA-FILEVERSION=";
    // The marker first appears 3 MiB in, once with no text and once with 1.2, and neither is
    // taken. The marker about 1 MiB later, carrying 2.5.17.65535, is the one returned.
    std::ofstream(dir / "lib.so", std::ios::binary)
        << std::string(3 << 20, 'x') << marker << std::string(1, '\0') << marker << "1.2"
        << std::string(1, '\0') << std::string((1 << 20) - 30, 'y') << marker << "2.5.17.65535"
        << std::string(1, '\0');
    EXPECT_EQ(DetectModuleVersion(dir / "lib.so"), "2.5.17.65535") << "found across chunk boundaries";
    // A fourth part of 70000 gives N/A where 65535 was accepted. A missing file and a directory
    // also give N/A.
    std::ofstream(dir / "plain.bin") << marker << "1.2.3.70000" << std::string(1, '\0');
    EXPECT_EQ(DetectModuleVersion(dir / "plain.bin"), "N/A");
    EXPECT_EQ(DetectModuleVersion(dir / "missing"), "N/A");
    EXPECT_EQ(DetectModuleVersion(dir.Path()), "N/A");
}

} // namespace
