/*
 * Sets up the sync tests. Recordings are written through the signal-file API into the source
 * folder, stripped of their cue index and handed to the simulated recorder as byte images. A
 * syncer made on first use copies them over the fake USB library into the archive folder. Its
 * callbacks store each end, progress report and patient request in fields that tests read after
 * RunSync has pumped the dispatcher until an end arrives.
 */
#include "SyncFixture.h"

#include "support/TestRecording.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kestrova::test {

SyncFixture::~SyncFixture() {
    // The syncer is destroyed before the simulated port stops.
    fSyncer.reset();
    fPort.Stop();
}

void SyncFixture::PlugRecorder() {
    fRec.Attach(fPort);
    // Tests unplug this device again by the same name, "004".
    fFake.Plug({.file = "004", .productName = "Kestrel 60", .port = &fPort});
}

Bytes SyncFixture::Recording(const TRecordingSpec& aSpec) {
    // Counts across every call in the process, so no recording overwrites another's file in the
    // source folder.
    static int counter = 0;
    const auto path = fSource / ("rec" + std::to_string(++counter) + ".zar");
    const TRecordingShape shape{3, 250, esBipolar, 0};
    {
        // Scoped so the file is closed and released before its bytes are read back below.
        TBsecRecordFile file(path, rfmWrite);
        StartTestRecording(file, shape);
        file.SetRecordId(aSpec.recordId);
        file.SetRecorderSerialNo(aSpec.serial);
        file.SetStartRecordTime(aSpec.start);
        file.PatientInfo().SetName(aSpec.patient);
        FeedTestRecording(file, shape, aSpec.samples);
        file.Close();
    }
    return FileBytes(StripCueIndex(path, fSource));
}

std::vector<TSimFile> SyncFixture::RecorderFiles(const std::vector<TRecordingSpec>& aSpecs) {
    std::vector<TSimFile> files;
    for (const auto& spec : aSpecs)
        files.push_back({std::to_string(files.size() + 1) + ".zar", Recording(spec)});
    return files;
}

TDeviceSyncer& SyncFixture::Syncer() {
    if (fSyncer) return *fSyncer;
    fSyncer = std::make_unique<TDeviceSyncer>(fDispatcher, fArchive.Path().string(), fLib);
    // Read only here. Changing fReplyTimeOut after the syncer exists does not reach it, so tests
    // set it before their first sync.
    fSyncer->Reader().RecCom().SetReplyTimeOut(fReplyTimeOut);
    fSyncer->SetOnEnd([this](TDeviceSyncer&, std::int32_t aResult, std::int32_t aCount) {
        fEnd = TEnd{aResult, aCount};
        ++fEnds;
    });
    fSyncer->SetOnProcessUpdate(
        [this](TDeviceSyncer&, TSyncProgressMode aMode, std::int32_t aValue, bool& aCanceled) {
            fProgress.emplace_back(aMode, aValue);
            if (fOnProgress) fOnProgress(aMode, aValue, aCanceled);
        });
    fSyncer->SetOnNeedPatientInfo([this](TDeviceSyncer&) { ++fNeedPatient; });
    return *fSyncer;
}

bool SyncFixture::RunSync(std::chrono::milliseconds aLimit) {
    // Cleared so an earlier sync's end does not satisfy the wait at once.
    fEnd.reset();
    Syncer().Sync();
    return fDispatcher.PumpUntil([this] { return fEnd.has_value(); }, aLimit);
}

std::vector<std::string> SyncFixture::ArchiveNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fArchive.Path()))
        names.push_back(entry.path().filename().string());
    // Sorted because directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes SyncFixture::FileBytes(const std::filesystem::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SyncFixture::WriteFile(const std::filesystem::path& aPath, const Bytes& aBytes) {
    std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
}

Bytes SyncFixture::DataBlocks(const Bytes& aFile) {
    // Rounds the size down to whole blocks and skips the header block. For example, 35,000 bytes
    // gives an end of 30,720, so bytes 10,240 to 30,720 are returned. A file under 20,480 bytes
    // gives nothing.
    const auto end = static_cast<std::ptrdiff_t>(aFile.size() / cBlock * cBlock);
    if (end <= cBlock) return {};
    return Bytes(aFile.begin() + cBlock, aFile.begin() + end);
}

bool SyncFixture::EraseSent() const {
    const auto log = fRec.Log();
    // Searches a copy of the recorder's log for the entry of command 0x5A.
    return std::find(log.begin(), log.end(), "cmd 5A") != log.end();
}

} // namespace kestrova::test
