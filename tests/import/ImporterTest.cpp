/*
 * Tests importing recordings into the client database, with each test starting from a fresh
 * archive and data folder. Import writes a recording from a card and runs the header import on it,
 * which returns 1 when it added a record row and 0 otherwise. The tests then read rows back
 * through the database's atomic accessors. They cover header fields, patient and doctor matching,
 * known record numbers, concurrent imports, large files, rename and delete, cleanup of missing
 * files, files still being written and files that are not recordings.
 */
#include "ImportFixture.h"
#include "archive/import/ArchiveImporter.h"
#include "archive/import/UpdateInvList.h"
#include "base/FileStream.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::TRecordingCard;

class Importer : public test::ArchiveFixture {
protected:
    int Import(const std::string& aName, const TRecordingCard& aCard) {
        test::WriteCardRecording(fArchive / aName, aCard);
        // Returns ProcHeaderFile's count of record rows added: 1 for a new recording, 0 when
        // nothing was added.
        return TUpdateInvListThread::ProcHeaderFile(ArchivePath(aName), fData.string());
    }
    TInv InvOf(const TRecord& aRecord) const {
        // Dereferences the loaded row without a check, so the record must point at an existing
        // inventory row.
        return ArchiveClientDB()->Atomic([&](TArchiveTables& t) { return *t.Load<TInv>(aRecord.Inv); });
    }
};

TEST_F(Importer, RecordingBecomesRecordRowWithItsHeader) {
    ASSERT_EQ(
        Import("a.zar",
               {.RecordId = 77, .Patient = "Іваненко Марія", .Note = "after exercise", .Samples = 1'126}),
        1);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1U);
    const TRecord& r = records[0];
    EXPECT_EQ(r.FileName, ArchivePath("a.zar"));
    EXPECT_EQ(r.RecN, 77U);
    EXPECT_EQ(r.Comment, "after exercise");
    EXPECT_EQ(r.Duration, 4); // the last sample 1,125 / 250 = 4.5 s, half to even
    EXPECT_EQ(r.RecSize, static_cast<std::int64_t>(fs::file_size(fArchive / "a.zar")));
    EXPECT_EQ(r.CableCode, 5);
    EXPECT_EQ(r.RecorderModel, "KR12");
    EXPECT_EQ(r.RecorderNo, "1234");
    EXPECT_TRUE(r.New);
    EXPECT_FALSE(r.Loaded);
    // The fixture fixes TZ, so this check does not depend on the machine's zone.
    EXPECT_EQ(DateTimeToIso8601(r.Registration), "2026-03-04T10:20:30");
    EXPECT_NEAR(r.Received, Now(), 1.0 / 24 / 60); // written a moment ago
    EXPECT_TRUE(CheckFile(ArchivePath("a.zar")));
    EXPECT_FALSE(CheckFile(ArchivePath("A.zar")));
}

TEST_F(Importer, PatientsAndDoctorsAreMatchedByNameAndDateOrNameAndOrganization) {
    const TDateTime birth = EncodeDate(1980, 5, 1);
    struct TCase {
        TRecordingCard Card;
        std::int64_t Patient; // 0 none, else the n-th patient row
        std::int64_t Doctor;
    };
    // Patients match on name and birth date and doctors on name and organization; the third case
    // changes both the date and the organization, so it gets a second patient and a second doctor.
    const TCase cases[] = {
        {{.RecordId = 1,
          .Patient = "Bondar",
          .BirthDate = birth,
          .Doctor = "Koval",
          .Organization = "Clinic"},
         1,
         1},
        {{.RecordId = 2,
          .Patient = "Bondar",
          .BirthDate = birth,
          .Doctor = "Koval",
          .Organization = "Clinic"},
         1,
         1},
        {{.RecordId = 3,
          .Patient = "Bondar",
          .BirthDate = EncodeDate(1981, 5, 1),
          .Doctor = "Koval",
          .Organization = "Hospital"},
         2,
         2},
        {{.RecordId = 4}, 0, 0}, // no name and no doctor: neither row
    };
    std::map<std::int64_t, std::int64_t> patientRank;
    std::map<std::int64_t, std::int64_t> doctorRank;
    for (const TCase& c : cases) {
        ASSERT_EQ(Import(std::to_string(c.Card.RecordId) + ".zar", c.Card), 1);
        const auto records = Records();
        const TInv inv = InvOf(records.back());
        // Maps row ids to the order they were first seen, so the cases compare first and second
        // rows rather than raw ids; an id of 0 means no row.
        auto rank = [](std::map<std::int64_t, std::int64_t>& aRanks, std::int64_t aId) -> std::int64_t {
            if (aId == 0) return 0;
            return aRanks.emplace(aId, static_cast<std::int64_t>(aRanks.size()) + 1).first->second;
        };
        EXPECT_EQ(rank(patientRank, inv.Patient), c.Patient) << c.Card.RecordId;
        EXPECT_EQ(rank(doctorRank, inv.Doctor), c.Doctor) << c.Card.RecordId;
    }
    EXPECT_EQ(RowCount<TPatient>(), 2U);
    EXPECT_EQ(RowCount<TDoctor>(), 2U);
    EXPECT_EQ(RowCount<TInv>(), 4U);
    const auto patients = ArchiveClientDB()->GetPatient("Bondar");
    ASSERT_FALSE(patients.empty());
    // The matched patient row also carries a link to a doctor.
    EXPECT_NE(patients[0].Doctor, 0);
}

TEST_F(Importer, KnownRecordNumberAddsNoRowsAndOnlyUpdatesLoaded) {
    ASSERT_EQ(Import("first.zar", {.RecordId = 0x1'2345'6789, .Patient = "P"}), 1);
    fs::copy_file(fArchive / "first.zar", fArchive / "copy.zar");
    // 0x123456789 keeps its low 32 bits in the name 23456789; the copy's import finds this
    // converted file and sets Loaded on the existing row.
    std::ofstream(fData / "23456789.hds") << "hds";
    // Same record number under another file name: no rows are added and the first file name is
    // kept.
    EXPECT_EQ(TUpdateInvListThread::ProcHeaderFile(ArchivePath("copy.zar"), fData.string()), 0);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].FileName, ArchivePath("first.zar"));
    EXPECT_TRUE(records[0].Loaded);
    EXPECT_EQ(RowCount<TInv>(), 1U);
}

TEST_F(Importer, OneFileImportedTwiceAtOnceGetsOneSetOfRows) {
    constexpr int cThreads = 6;
    for (std::uint64_t round = 1; round <= 5; ++round) {
        const std::string name = "race" + std::to_string(round) + ".zar";
        test::WriteCardRecording(fArchive / name, {.RecordId = round,
                                                   .Patient = "Race " + std::to_string(round),
                                                   .Doctor = "D",
                                                   .Organization = "O"});
        std::atomic<int> added{0};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        // Every thread waits until all six are ready, then all import the same file at once;
        // across them only one may add the row.
        for (int i = 0; i < cThreads; ++i)
            threads.emplace_back([&] {
                ++ready;
                while (ready < cThreads)
                    std::this_thread::yield();
                added += TUpdateInvListThread::ProcHeaderFile(ArchivePath(name), fData.string());
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(added.load(), 1) << name;
    }
    EXPECT_EQ(Records().size(), 5U);
    EXPECT_EQ(RowCount<TInv>(), 5U);
    EXPECT_EQ(RowCount<TPatient>(), 5U);
    // Each round has a new patient but the same doctor name and organization, so all five share
    // one doctor row.
    EXPECT_EQ(RowCount<TDoctor>(), 1U);
}

TEST_F(Importer, RecordingOf2GiBOrMoreKeepsItsSize) {
    ASSERT_EQ(Import("small.zar", {.RecordId = 5}), 1);
    const fs::path big = fArchive / "big.zar";
    { std::ofstream(big) << ""; }
    // A sparse file of 2 GiB + 4096 bytes, beyond a signed 32-bit size; it has no recording
    // header, so the import goes through ImportRecordToDB with a hand-made info record.
    fs::resize_file(big, (std::uintmax_t{1} << 31) + 4096); // sparse
    Bytes rec(TFileInfoRec::cSize, 0);
    TFileInfoRec info{};
    info.rRecordId = 6;
    EXPECT_EQ(ImportRecordToDB(big.string(), TFileInfo(info), false), 1);
    bool found = false;
    for (const TRecord& r : Records()) {
        if (r.RecN != 6) continue;
        found = true;
        EXPECT_EQ(r.RecSize, (std::int64_t{1} << 31) + 4096);
        EXPECT_EQ(r.Duration, 0); // no sampling rate
    }
    EXPECT_TRUE(found);
}

TEST_F(Importer, DeletedAndRenamedFilesFollowTheirRows) {
    ASSERT_EQ(Import("a.zar", {.RecordId = 1, .Patient = "P"}), 1);
    // Renaming moves the row's file name; a second rename from the old name finds no row.
    EXPECT_TRUE(RenameRecordDB(ArchivePath("a.zar"), ArchivePath("b.zar")));
    EXPECT_FALSE(RenameRecordDB(ArchivePath("a.zar"), ArchivePath("c.zar")));
    EXPECT_TRUE(CheckFile(ArchivePath("b.zar")));
    EXPECT_TRUE(DeleteRecordFromDB(ArchivePath("b.zar")));
    EXPECT_FALSE(DeleteRecordFromDB(ArchivePath("b.zar")));
    EXPECT_EQ(Records().size(), 0U);
    // Deleting removes only the record row: the inventory and patient rows stay.
    EXPECT_EQ(RowCount<TInv>(), 1U);
    EXPECT_EQ(RowCount<TPatient>(), 1U);
}

TEST_F(Importer, MissingFilesLoseTheirRowsUnlessTheirFolderIsGone) {
    const fs::path mounted = fDir / "mounted";
    test::WriteCardRecording(mounted / "sub" / "m.zar", {.RecordId = 1});
    test::WriteCardRecording(fArchive / "kept.zar", {.RecordId = 2});
    test::WriteCardRecording(fArchive / "deleted.zar", {.RecordId = 3});
    for (const fs::path& p : {mounted / "sub" / "m.zar", fArchive / "kept.zar", fArchive / "deleted.zar"})
        ASSERT_EQ(TUpdateInvListThread::ProcHeaderFile(p.string(), fData.string()), 1);

    fs::remove(fArchive / "deleted.zar");
    // m.zar goes missing together with its whole listed folder, so its row stays; deleted.zar's
    // folder still exists, so its row goes.
    fs::rename(mounted, fDir / "unmounted"); // the whole archive folder is away
    CheckDBFilesExist({fArchive.string(), mounted.string()});
    std::vector<std::string> names;
    for (const TRecord& r : Records())
        names.push_back(fs::path(r.FileName).filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.zar", "m.zar"}));

    // Outside every listed folder, the file's own folder decides.
    fs::remove(fArchive / "kept.zar");
    // With no folder list, kept.zar's own folder still exists, so its row goes; m.zar's folder is
    // gone, so its row stays.
    CheckDBFilesExist();
    EXPECT_EQ(Records().size(), 1U);
}

TEST_F(Importer, RecordingBeingWrittenIsLeftForALaterScan) {
    const fs::path path = fArchive / "live.zar";
    int duringWriting = -1;
    bool inUse = false;
    {
        TBsecRecordFile file(path, rfmWrite);
        test::StartTestRecording(file, test::cCardShape);
        test::ApplyCard(file, {.RecordId = 9, .Patient = "Live"});
        test::FeedTestRecording(file, test::cCardShape, 20'000, [&](TBsecRecordFile&, std::int64_t aDone) {
            // At 10,000 of 20,000 samples the file is still open for writing.
            if (aDone != 10'000) return;
            inUse = FileInUse(path.string());
            duringWriting = TUpdateInvListThread::ProcHeaderFile(path.string(), fData.string());
        });
        file.Close();
        EXPECT_FALSE(FileInUse(path.string()));
    }
    EXPECT_TRUE(inUse);
    // An import of a file in use adds nothing and leaves no row, so a later scan can still take
    // the file.
    EXPECT_EQ(duringWriting, 0);
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(TUpdateInvListThread::ProcHeaderFile(path.string(), fData.string()), 1);
    // The last sample, 19,999, over 250 Hz rounds to 80 s.
    EXPECT_EQ(Records().at(0).Duration, 80);
}

TEST_F(Importer, HeaderReadTakesOnlyRecordings) {
    std::ofstream(fArchive / "notes.txt") << "text";
    std::ofstream(fArchive / "broken.zar") << "not a recording";
    test::WriteCardRecording(fArchive / "UPPER.ZAR", {.RecordId = 4});
    // Wrong extension, bad content and a missing file each give 0, while the upper-case extension
    // is still taken.
    EXPECT_EQ(TUpdateInvListThread::ProcHeaderFile(ArchivePath("notes.txt"), fData.string()), 0);
    EXPECT_EQ(TUpdateInvListThread::ProcHeaderFile(ArchivePath("broken.zar"), fData.string()), 0);
    EXPECT_EQ(TUpdateInvListThread::ProcHeaderFile(ArchivePath("missing.zar"), fData.string()), 0);
    EXPECT_EQ(TUpdateInvListThread::ProcHeaderFile(ArchivePath("UPPER.ZAR"), fData.string()), 1);
    EXPECT_EQ(Records().size(), 1U);
}

} // namespace
} // namespace kestrova
