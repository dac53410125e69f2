#pragma once
// A temporary archive for the import and scan tests: an archive folder, a data folder
// holding the database, and recordings written by our own writer.

#include "archive/ArchiveClientDB.h"
#include "signal/BsecRecordFile.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace kestrova::test {

struct TRecordingCard {
    std::uint64_t RecordId = 1;
    std::string Patient{};
    TDateTime BirthDate = 0;
    std::string Doctor{};
    std::string Organization{};
    std::string Note{};
    std::int64_t Samples = 1'000; // at 250 Hz
};

// Sets up what the card names on a started writer and writes its header again.
inline void ApplyCard(TBsecRecordFile& aFile, const TRecordingCard& aCard) {
    aFile.SetRecordId(aCard.RecordId);
    aFile.SetRecorderModel("KR12");
    aFile.SetRecorderSerialNo("1234");
    aFile.SetStartRecordTime(EncodeDateTime({2026, 3, 4, 10, 20, 30, 0}));
    aFile.PatientInfo().SetName(aCard.Patient);
    aFile.PatientInfo().SetBirthDate(aCard.BirthDate);
    aFile.PatientInfo().SetDoctor(aCard.Doctor);
    aFile.PatientInfo().SetOrganization(aCard.Organization);
    aFile.PatientInfo().SetNote(aCard.Note);
    aFile.UpdateHeader();
}

inline const TRecordingShape cCardShape{1, 250, esBipolar, 0};

inline void WriteCardRecording(const std::filesystem::path& aPath, const TRecordingCard& aCard) {
    std::filesystem::create_directories(aPath.parent_path());
    TBsecRecordFile file(aPath, rfmWrite);
    StartTestRecording(file, cCardShape);
    ApplyCard(file, aCard);
    FeedTestRecording(file, cCardShape, aCard.Samples);
    file.Close();
}

class ArchiveFixture : public ::testing::Test {
protected:
    ArchiveFixture() {
        std::filesystem::create_directories(fArchive);
        std::filesystem::create_directories(fData);
        InitializeClientDB(fData);
        // Local time two hours east of UTC, whatever the machine's zone.
        if (const char* tz = std::getenv("TZ")) fOldTz = tz;
        ::setenv("TZ", "EET-2", 1);
        ::tzset();
    }
    ~ArchiveFixture() override {
        FinalizeClientDB();
        if (fOldTz.empty()) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", fOldTz.c_str(), 1);
        }
        ::tzset();
    }

    std::string ArchivePath(const std::string& aName) const { return (fArchive / aName).string(); }
    std::vector<TRecord> Records() const {
        return ArchiveClientDB()->Atomic([](TArchiveTables& t) { return t.Select<TRecord>({}); });
    }
    template <class R> std::size_t RowCount() const {
        return ArchiveClientDB()->Atomic([](TArchiveTables& t) { return t.Select<R>({}).size(); });
    }

    TempDir fDir;
    std::filesystem::path fArchive = fDir / "archive";
    std::filesystem::path fData = fDir / "data";
    std::string fOldTz;
};

} // namespace kestrova::test
