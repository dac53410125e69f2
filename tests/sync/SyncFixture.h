#pragma once
// A simulated recorder on the fake USB bus, a source folder for the recordings it holds
// and an archive folder to copy them into, with the test's dispatcher as the main thread.

#include "archive/sync/DeviceSync.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/FakeLibUsb.h"
#include "support/TempDir.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

using namespace kestrova::sim;

struct TRecordingSpec {
    std::uint64_t recordId = 0;
    std::string serial = "600123";
    TDateTime start = 45000.5;
    std::string patient = "Kovalenko Iryna";
    std::int64_t samples = 15'000;
};

class SyncFixture : public ::testing::Test {
protected:
    static constexpr std::int64_t cBlock = 10'240;
    // A reply time-out (ms) for a test whose exchange waits out a reply that never comes.
    static constexpr std::uint32_t cLostReplyTimeOut = 1000;

    struct TEnd {
        std::int32_t result = -1;
        std::int32_t count = -1;
    };

    // Plugs the recorder into the fake bus.
    void PlugRecorder();
    // A recording as a recorder holds it: whole data blocks and no cue index.
    Bytes Recording(const TRecordingSpec& aSpec);
    // The recorder's files "1.zar", "2.zar", ... holding these recordings.
    std::vector<TSimFile> RecorderFiles(const std::vector<TRecordingSpec>& aSpecs);

    TDeviceSyncer& Syncer();
    // Starts a sync and pumps until it ends; false when it did not end in time.
    bool RunSync(std::chrono::milliseconds aLimit = cWaitLimit);

    // Names of the files in the archive folder, sorted.
    std::vector<std::string> ArchiveNames() const;
    std::filesystem::path Archived(const std::string& aName) const { return fArchive / aName; }
    static Bytes FileBytes(const std::filesystem::path& aPath);
    static void WriteFile(const std::filesystem::path& aPath, const Bytes& aBytes);
    // The data blocks of a recording: from the end of the header block to the last whole block.
    static Bytes DataBlocks(const Bytes& aFile);
    bool EraseSent() const;

    TTestDispatcher fDispatcher;
    TFakeLibUsb fFake;
    TLibUsb fLib{TFakeLibUsb::Table()};
    TSimRecorder fRec{TSimRecorderOptions{.zeroCrc = true}};
    TSimPort fPort{fDispatcher, TSimPortOptions{.zeroCrc = true}};
    TempDir fSource;
    TempDir fArchive;
    std::optional<TEnd> fEnd;
    std::int32_t fEnds = 0;
    std::vector<std::pair<TSyncProgressMode, std::int32_t>> fProgress;
    // Runs on every progress report; may cancel.
    std::function<void(TSyncProgressMode, std::int32_t, bool&)> fOnProgress;
    std::int32_t fNeedPatient = 0;
    std::uint32_t fReplyTimeOut = cSafeReplyTimeOut; // ms, set before the reader is made
    std::unique_ptr<TDeviceSyncer> fSyncer;          // last: goes first

    ~SyncFixture() override;
};

} // namespace kestrova::test
