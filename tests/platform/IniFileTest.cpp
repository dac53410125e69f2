/*
 * Tests TIniFile reading and writing. Sections and keys are read without regard to case, values
 * are trimmed and unquoted, and integers that do not parse fall back to the default. Writing one
 * value keeps the BOM, comments, CRLF line ends and other sections. Writes fail when a section,
 * key or value holds a line break or the file cannot be written. A special file in place of the
 * ini reads as defaults without blocking and is left as it is.
 */
#include "platform/settings/IniFile.h"

#include "SpecialFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrova;

namespace {

// Reads raw bytes so that the BOM and CRLF are compared exactly.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(IniFile, ReadsIgnoringCaseTrimmingAndQuotes) {
    test::TempDir dir;
    std::ofstream(dir / "config.ini")
        << "; comment\n[Configuration]\n PortAddress = (00:11:22:33:44:55) \n"
           "Quoted=\" spaced \"\nHex=$1F\nBig=4294967296\nBad=12x\n\n[Other]\nX=1\n";
    const TIniFile ini(dir / "config.ini");
    EXPECT_EQ(ini.ReadString("configuration", "portaddress", ""), "(00:11:22:33:44:55)");
    EXPECT_EQ(ini.ReadString("Configuration", "Quoted", ""), " spaced ");
    // A $ prefix marks hex: $1F gives 31.
    EXPECT_EQ(ini.ReadInteger("Configuration", "Hex", 0), 31);
    // 4294967296 is 2^32, too large to parse, so the default 7 is returned, just as for the
    // trailing x in 12x.
    EXPECT_EQ(ini.ReadInteger("Configuration", "Big", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Configuration", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Configuration", "X", 7), 7) << "keys belong to their section";
    EXPECT_TRUE(ini.ReadBool("Other", "X", false));
    EXPECT_EQ(ini.ReadString("Missing", "X", "def"), "def");
    EXPECT_EQ(TIniFile(dir / "none.ini").ReadInteger("A", "B", -3), -3);
}

TEST(IniFile, WritesOneValueAndKeepsTheRest) {
    test::TempDir dir;
    std::ofstream(dir / "config.ini")
        << "\xEF\xBB\xBF; keep me\r\n[ArchiveForm]\r\nwidth=10\r\n\r\n[Other]\r\nA=1\r\n";
    TIniFile ini(dir / "config.ini");
    EXPECT_TRUE(ini.WriteInteger("archiveform", "Width", 640));
    EXPECT_TRUE(ini.WriteInteger("ArchiveForm", "Height", 480));
    EXPECT_TRUE(ini.WriteBool("New", "Flag", true));
    // The existing key keeps its lower-case spelling. The new key goes after the section's last
    // entry but before the blank line, and the new section is appended using the file's CRLF.
    EXPECT_EQ(ReadAll(dir / "config.ini"),
              "\xEF\xBB\xBF; keep me\r\n[ArchiveForm]\r\nwidth=640\r\nHeight=480\r\n\r\n[Other]\r\nA=1\r\n"
              "[New]\r\nFlag=1\r\n");
    EXPECT_EQ(ini.ReadInteger("ArchiveForm", "WIDTH", 0), 640);
}

TEST(IniFile, ALineBreakCannotAddKeysOrSections) {
    // A recorder's model text, say, must not be able to switch the program's edition.
    test::TempDir dir;
    TIniFile ini(dir / "config.ini");
    ASSERT_TRUE(ini.WriteString("Configuration", "RecorderModel", "EC-3"));
    // Each break form is tried in the value, the section and the key; every write must be refused,
    // leaving the file as first written.
    for (const char* breaker : {"\n", "\r", "\r\n"}) {
        const QString value = QString("X") + breaker + "[Configuration]" + breaker + "MrxMode=1";
        EXPECT_FALSE(ini.WriteString("Configuration", "RecorderModel", value));
        EXPECT_FALSE(ini.WriteString(QString("A") + breaker + "B", "K", "1"));
        EXPECT_FALSE(ini.WriteString("A", QString("K") + breaker + "L", "1"));
    }
    EXPECT_EQ(ini.ReadInteger("Configuration", "MrxMode", 0), 0);
    EXPECT_EQ(ini.ReadString("Configuration", "RecorderModel", ""), "EC-3");
    // A file created from scratch uses plain \n line ends.
    EXPECT_EQ(ReadAll(dir / "config.ini"), "[Configuration]\nRecorderModel=EC-3\n");
}

TEST(IniFile, WriteFailureIsReportedAsFalse) {
    test::TempDir dir;
    // A directory at the ini path makes the write fail, and so does a missing parent folder.
    std::filesystem::create_directory(dir / "config.ini");
    TIniFile ini(dir / "config.ini");
    EXPECT_FALSE(ini.WriteString("A", "B", "C"));
    EXPECT_FALSE(TIniFile(dir / "no" / "such" / "config.ini").WriteString("A", "B", "C"));
}

// Nothing but a regular file is read, and the thing in its place is left alone.
TEST(IniFile, ASpecialFileInPlaceOfTheFileReadsAsDefaultsAtOnce) {
    for (const auto kind : test::cSpecialFiles) {
        SCOPED_TRACE(test::SpecialFileName(kind));
        test::TempDir dir;
        const auto file = dir / "config.ini";
        test::MakeSpecialFile(file, kind);
        TIniFile ini(file);
        // The whole expression must hold within the macro's limit, so a read or write that blocks
        // on the special file fails the test.
        EXPECT_PROMPTLY_TRUE(ini.ReadString("Configuration", "PortAddress", "none") == "none" &&
                             ini.ReadInteger("Configuration", "filters", 1171) == 1171 &&
                             !ini.WriteString("Configuration", "PortAddress", "x"));
        EXPECT_FALSE(std::filesystem::is_regular_file(file));
    }
}

} // namespace
