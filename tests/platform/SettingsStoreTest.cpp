/*
 * Checks a store that keeps registry-style keys and typed values in one file inside a given
 * folder. Key paths and value names match ignoring case, and a value read as another kind, or a
 * missing key or value, gives an empty result. Integers and booleans convert into each other as
 * the registry does. A file that is not valid settings, or is not a regular file, reads as empty;
 * the next write moves it aside and starts afresh. Root folders per root key can be injected and
 * reset.
 */
#include "platform/settings/SettingsStore.h"

#include "SpecialFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrova;

namespace {

// A backslash-separated key path, compared below in other letter cases.
const QString cKey = QStringLiteral("SOFTWARE\\Brevant\\Kestrova");

// Each test gets a fresh temporary folder; fStore is declared after fDir so that fDir exists when
// fDir.Path() is called.
class SettingsStoreTest : public ::testing::Test {
protected:
    test::TempDir fDir;
    TSettingsStore fStore{fDir.Path()};
};

TEST_F(SettingsStoreTest, ValuesRoundTripByKindIgnoringCase) {
    EXPECT_TRUE(fStore.WriteString(cKey, "RecordsPath", QString::fromUtf8("/home/u/Записи")));
    EXPECT_TRUE(fStore.WriteInteger(cKey, "LangCode", -19));
    EXPECT_TRUE(fStore.WriteFloat(cKey, "LastCheckUpdate", 45123.75));
    EXPECT_TRUE(fStore.WriteBool(cKey, "Sound", true));
    EXPECT_EQ(fStore.ReadString("software\\brevant\\KESTROVA", "recordspath"),
              QString::fromUtf8("/home/u/Записи"));
    EXPECT_EQ(fStore.ReadInteger(cKey, "LANGCODE"), -19);
    EXPECT_EQ(fStore.ReadFloat(cKey, "LastCheckUpdate"), 45123.75);
    EXPECT_EQ(fStore.ReadBool(cKey, "Sound"), true);
    // The value was written as a bool, yet it reads back as the integer 1.
    EXPECT_EQ(fStore.ReadInteger(cKey, "Sound"), 1) << "Booleans read as integers, as in the registry";
    EXPECT_EQ(fStore.ReadBool(cKey, "LangCode"), true) << "non-zero integers read as true";
    // Writing under a differently cased path replaces the value rather than adding a second one.
    EXPECT_TRUE(fStore.WriteInteger("software\\BREVANT\\kestrova", "langcode", 9));
    EXPECT_EQ(fStore.ReadInteger(cKey, "LangCode"), 9);
    // The subkey keeps the spelling it was first created with, even after the write through
    // "kestrova".
    EXPECT_EQ(fStore.SubKeys("Software\\Brevant"), QStringList{"Kestrova"});
}

TEST_F(SettingsStoreTest, MissingAndWrongKindsGiveNothing) {
    EXPECT_FALSE(fStore.KeyExists(cKey));
    EXPECT_FALSE(fStore.ReadString(cKey, "RecordsPath"));
    ASSERT_TRUE(fStore.WriteString(cKey, "Text", "12"));
    ASSERT_TRUE(fStore.WriteInteger(cKey, "Number", 12));
    ASSERT_TRUE(fStore.WriteBinary(cKey, "Short", {1, 2, 3}));
    EXPECT_FALSE(fStore.ReadInteger(cKey, "Text"));
    EXPECT_FALSE(fStore.ReadString(cKey, "Number"));
    EXPECT_FALSE(fStore.ReadFloat(cKey, "Number"));
    // A 3-byte binary value is not read as a float.
    EXPECT_FALSE(fStore.ReadFloat(cKey, "Short")) << "a float is exactly 8 bytes";
    EXPECT_FALSE(fStore.ReadBool(cKey, "Text"));
    EXPECT_FALSE(fStore.ReadString(cKey, "Missing"));
    EXPECT_FALSE(fStore.ReadString("SOFTWARE\\Other", "Text"));
    EXPECT_FALSE(fStore.SubKeys("SOFTWARE\\Other"));
}

TEST_F(SettingsStoreTest, KeysAreCreatedWithParentsAndDeletedWithChildren) {
    ASSERT_TRUE(fStore.CreateKey(cKey + "\\Archives\\1"));
    ASSERT_TRUE(fStore.CreateKey(cKey + "\\Archives\\2"));
    // Parents are created along with the key, and leading or trailing backslashes do not change
    // the path.
    EXPECT_TRUE(fStore.KeyExists("\\SOFTWARE\\Brevant\\"));
    EXPECT_EQ(fStore.SubKeys(cKey + "\\Archives"), (QStringList{"1", "2"}));
    EXPECT_TRUE(fStore.DeleteKey(cKey + "\\archives"));
    EXPECT_FALSE(fStore.KeyExists(cKey + "\\Archives\\1"));
    EXPECT_TRUE(fStore.KeyExists(cKey));
    // The key and its children are already gone, so a second delete reports false.
    EXPECT_FALSE(fStore.DeleteKey(cKey + "\\Archives"));
}

TEST_F(SettingsStoreTest, CorruptFileReadsAsDefaultsAndIsKeptAside) {
    // Malformed JSON, an array at the top, a key that is not an object, and an integer with a
    // fraction; each must read as missing.
    const char* bodies[] = {"{not json", "[1,2]", R"({"K": 5})", R"({"K": {"V": {"integer": 1.5}}})"};
    for (const char* body : bodies) {
        std::ofstream(fStore.FileName()) << body;
        EXPECT_FALSE(fStore.ReadInteger("K", "V")) << body;
    }
    // Writing over a file that fails to parse succeeds, and the old text is kept in FileName plus
    // ".corrupt".
    std::ofstream(fStore.FileName()) << "{garbage";
    EXPECT_TRUE(fStore.WriteInteger("K", "V", 3));
    EXPECT_EQ(fStore.ReadInteger("K", "V"), 3);
    std::ifstream kept(fStore.FileName().string() + ".corrupt");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "{garbage");
}

TEST(SettingsStore, WriteFailureIsReportedAsFalse) {
    test::TempDir dir;
    // A regular file sits where the store's folder would have to be, so nothing can be created
    // beneath it.
    std::ofstream(dir / "file") << "x";
    TSettingsStore store(dir / "file" / "sub");
    EXPECT_FALSE(store.WriteString("K", "V", "x"));
    EXPECT_FALSE(store.CreateKey("K"));
    EXPECT_FALSE(store.ReadString("K", "V"));
}

TEST(SettingsStore, RootFoldersAreInjectable) {
    test::TempDir dir;
    SetSettingsRootFolder(TRootKey::rkLocalMachine, dir / "lm");
    EXPECT_EQ(SettingsRootFolder(TRootKey::rkLocalMachine), dir / "lm");
    EXPECT_TRUE(TSettingsStore::ForRoot(TRootKey::rkLocalMachine).WriteInteger("K", "V", 1));
    EXPECT_TRUE(std::filesystem::exists(dir / "lm" / TSettingsStore::cFileName));
    // An empty path restores the default folder, which differs from both the injected one and the
    // current-user root.
    SetSettingsRootFolder(TRootKey::rkLocalMachine, {});
    EXPECT_NE(SettingsRootFolder(TRootKey::rkLocalMachine), dir / "lm");
    EXPECT_NE(SettingsRootFolder(TRootKey::rkCurrentUser), SettingsRootFolder(TRootKey::rkLocalMachine));
}

// Nothing but a regular file is read: the values read as missing, and a write keeps the
// thing aside and starts a fresh file.
TEST(SettingsStore, ASpecialFileInPlaceOfTheSettingsReadsAsDefaultsAtOnce) {
    for (const auto kind : test::cSpecialFiles) {
        SCOPED_TRACE(test::SpecialFileName(kind));
        test::TempDir dir;
        TSettingsStore store(dir.Path());
        test::MakeSpecialFile(store.FileName(), kind);
        // The reads, the write and the read-back all run in a child process that an alarm ends, so
        // a read that blocks on a FIFO or never finishes on an endless device fails instead of
        // hanging.
        EXPECT_PROMPTLY_TRUE(!store.ReadInteger(cKey, "LangCode") && !store.KeyExists(cKey) &&
                             store.WriteInteger(cKey, "LangCode", 7) &&
                             store.ReadInteger(cKey, "LangCode") == 7);
    }
}

} // namespace
