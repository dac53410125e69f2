#include "ArchiveFixture.h"

using namespace kestrova;
using namespace kestrova::test;
using Names = std::vector<std::string>;

namespace {

class RecordList : public ArchiveTest {
protected:
    Names List(const std::string& folder, const std::string& filter) {
        const auto list = Db().GetRecordList(folder, filter);
        EXPECT_TRUE(list.has_value()) << folder << " | " << filter;
        return list ? FileNames(*list) : Names{"<failed>"};
    }
};

} // namespace

TEST_F(RecordList, EmptyFolderAndFilterGiveEveryRecordingNewestFirstOncePerRecording) {
    const auto ids = AddFixtureArchive();
    // Two messages on one recording must not repeat it.
    Db().UpdateMessage(ids[0], "1", "{}", false, "to", "", 1);
    Db().UpdateMessage(ids[0], "", "{}", true, "to", "", 1);
    const auto list = Db().GetRecordList("", "");
    ASSERT_TRUE(list);
    EXPECT_EQ(FileNames(*list),
              (Names{"/data/ward/a2.zar", "/data/Ward/a1.zar", "/data/Ward/A1.zar", "/data/other/b.zar"}));
    const TRecordListRow& first = (*list)[1];
    EXPECT_EQ(first.ID, ids[0]);
    EXPECT_EQ(first.Name, "ИВАНОВ ИВАН");
    EXPECT_EQ(first.DoctorName, "Петрова А.");
    EXPECT_EQ(first.Organization, "Клиника №1");
    EXPECT_EQ(first.RecorderModel, "ECG-5");
    EXPECT_EQ(first.RecN, 1u);
    EXPECT_TRUE(first.New);
    EXPECT_DOUBLE_EQ(first.Registration, EncodeDateTime({2024, 3, 1, 10, 0, 0, 0}));
    EXPECT_TRUE(first.Draft.has_value());
    EXPECT_FALSE((*list)[0].Draft.has_value()); // no message at all
    EXPECT_EQ((*list)[3].Name, "");             // no patient
}

TEST_F(RecordList, FilterMatchesNamesWithoutCaseAndRecorderFieldsAsTyped) {
    AddFixtureArchive();
    struct Case {
        std::string filter;
        Names expected;
    };
    const Case cases[] = {
        {"иванов", {"/data/Ward/a1.zar"}},                   // lower-case Cyrillic finds upper-case patient
        {"пЁтР", {"/data/ward/a2.zar"}},                     // mixed case, ё
        {"петрова", {"/data/Ward/a1.zar"}},                  // doctor
        {"клиника", {"/data/Ward/a1.zar"}},                  // organization
        {"hospital", {"/data/ward/a2.zar"}},                 // Latin organization
        {"ecg", {"/data/Ward/a1.zar", "/data/Ward/A1.zar"}}, // model: ASCII without case
        {"HOLTER-Ш", {"/data/ward/a2.zar"}},
        {"holter-ш", {}},                                      // model: other letters exactly
        {"sn_00", {"/data/ward/a2.zar", "/data/Ward/a1.zar"}}, // _ stays a wildcard
        {"X%3", {"/data/Ward/A1.zar"}},                        // ... and %
        {"77", {"/data/other/b.zar"}},
        {"nobody", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(List("", c.filter), c.expected) << c.filter;
}

TEST_F(RecordList, FolderIsAnExactPrefixOfTheFileName) {
    AddFixtureArchive();
    EXPECT_EQ(List("/data/Ward/", ""), (Names{"/data/Ward/a1.zar", "/data/Ward/A1.zar"}));
    EXPECT_EQ(List("/data/ward/", ""), (Names{"/data/ward/a2.zar"}));
    EXPECT_EQ(List("/data/Ward/", "jones"), (Names{"/data/Ward/A1.zar"}));
    EXPECT_EQ(List("/data/ward/", "jones"), Names{});
    EXPECT_EQ(List("/DATA/", ""), Names{});
}

TEST_F(RecordList, QuotesPercentUnderscoreAndBackslashAreLiteralInFoldersAndSafeInFilters) {
    const std::string odd[] = {"/d/a\"b/", "/d/a'b/", "/d/a%b/", "/d/a_b/", "/d/a\\b/"};
    int n = 0;
    for (const auto& folder : odd) {
        ++n;
        AddRecording({folder + "r.zar", static_cast<TDateTime>(n), "Пациент " + folder, "", "", "M" + folder,
                      "", static_cast<std::uint64_t>(n)});
    }
    AddRecording({"/d/aXb/r.zar", 10, "x", "", "", "", "", 99});
    AddRecording({"/d/a/b/r.zar", 11, "y", "", "", "", "", 98});
    const Names all{"/d/a\\b/r.zar", "/d/a_b/r.zar", "/d/a%b/r.zar", "/d/a'b/r.zar", "/d/a\"b/r.zar"};
    for (const auto& folder : odd) {
        EXPECT_EQ(List(folder, ""), Names{folder + "r.zar"}) << folder;
        // In the typed filter % and _ stay wildcards; the other characters match themselves.
        const bool wildcard = folder.find_first_of("%_") != std::string::npos;
        EXPECT_EQ(List("", "пациент " + folder), wildcard ? all : Names{folder + "r.zar"}) << folder;
        EXPECT_EQ(List(folder, "M" + folder), Names{folder + "r.zar"}) << folder;
    }
    EXPECT_EQ(List("", "\" OR 1=1 OR \""), Names{});
    EXPECT_EQ(List("", "'); DROP TABLE Record; --"), Names{});
    EXPECT_EQ(Count("Record"), 7);
}

TEST_F(RecordList, AFailingStatementGivesNoTable) {
    AddFixtureArchive();
    // Longer than SQLite accepts for a LIKE pattern.
    EXPECT_FALSE(Db().GetRecordList("", std::string(60'000, 'a')).has_value());
    EXPECT_TRUE(Db().GetRecordList("", "a").has_value()); // the client carries on
}
