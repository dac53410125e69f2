#pragma once
// A temp data folder with the archive client open on it, and a small archive of
// recordings with Cyrillic and Latin names to query.

#include "archive/ArchiveClientDB.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::test {

struct TRecordingRow {
    std::string FileName;
    TDateTime Registration = 0;
    std::string Patient;
    std::string Doctor;
    std::string Organization;
    std::string RecorderModel;
    std::string RecorderNo;
    std::uint64_t RecN = 0;
};

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TArchiveClientDB& Db() { return *fClient; }
    // Finalises the archive and opens it again on the same file.
    void Reopen(std::chrono::milliseconds aBusyTimeout = cArchiveBusyTimeout);
    std::filesystem::path FileName() const { return fDir / "ZuArchive.sqlite"; }

    // Adds doctor, patient, investigation and record rows; returns the record id.
    std::int64_t AddRecording(const TRecordingRow& row);
    // The small archive used by the list queries; returns the record ids in order.
    std::vector<std::int64_t> AddFixtureArchive();
    std::int64_t Count(const std::string& table);

    TempDir fDir;
    std::shared_ptr<TArchiveClientDB> fClient;
};

std::vector<std::string> FileNames(const TRecordList& list);
std::vector<std::int64_t> Ids(const TRecordList& aList);

// The first column of each row the statement gives, as integers.
std::vector<std::int64_t> StatementIds(TArchiveClientDB& aDb, const TSqlQuery& aQuery);
// The ids the list gives when the one-statement form (RecordListQuery) runs on the file.
std::vector<std::int64_t> ReferenceListIds(TArchiveClientDB& aDb, const std::string& aFolder,
                                           const std::string& aFilter);
// The upper-cased name stored beside the patient's name (NULL reads as "<null>").
std::string StoredUpperName(TArchiveClientDB& aDb, std::int64_t aPatientId);

} // namespace kestrova::test
