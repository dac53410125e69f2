#include "signal/BsecRecordFile.h"

#include "base/Debug.h"
#include "base/FileStream.h"
#include "base/Numeric.h"
#include "signal/BeatPaging.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <thread>

namespace kestrova {

namespace {

constexpr std::int64_t cBlockBytes = TMultiDataBlockHeader::cBlockSize;
constexpr std::int32_t cMaxBeatsPerItem = 601;
constexpr auto cBeatEntryBytes = static_cast<std::int32_t>(TBeatItemRec::cSize);
constexpr std::int64_t cClustersTagBytes = 11;

std::uint32_t RandomSeed() {
    try {
        return std::random_device{}();
    } catch (...) {
        return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

std::uint16_t RandomRecId() {
    // Seeded once per thread: opening the random device for every file costs more than
    // reading a small one.
    thread_local std::mt19937 gen(RandomSeed());
    return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 65'534)(gen));
}

// A file open for writing carries the advisory lock, so that the archive's scan and
// folder watch leave it alone until it is complete. Readers probe the lock only for an
// instant, so a few tries get it; a lock held by another program is logged and writing
// goes on, since losing the recording would be worse.
std::unique_ptr<TFileStream> LockedForWriting(std::unique_ptr<TFileStream> aStream) {
    constexpr int cLockTries = 50;
    for (int i = 0; i < cLockTries; ++i) {
        if (aStream->TryLockExclusive()) return aStream;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    DebugMsg("The recording is locked by another program: " + aStream->FileName().string());
    return aStream;
}

std::unique_ptr<TStream> OpenStream(const std::filesystem::path& aFileName, TRecordFileMode aMode) {
    switch (aMode) {
    case rfmRead:
        return std::make_unique<TFileStream>(aFileName, fmOpenRead);
    case rfmWrite:
        return LockedForWriting(std::make_unique<TFileStream>(aFileName, fmCreate));
    case rfmUpdate:
        return LockedForWriting(std::make_unique<TFileStream>(aFileName, fmOpenReadWrite));
    }
    throw EKestrovaError("Unknown record file mode");
}

TCuePointList CuesOfKind(const TCuePointList& aCues, std::int32_t aKind) {
    TCuePointList out;
    for (const TCuePoint& c : aCues)
        if (c.DataType == aKind) out.push_back(c);
    return out;
}

std::int32_t ToInt32(std::int64_t aValue) {
    return CheckedCast<std::int32_t>(aValue);
}

// Runs one step of a hand-over; its failure is kept (the first one) so that the rest of
// the hand-over is still staged before the caller hears of it.
template <typename TStep> void KeepFirstFailure(std::exception_ptr& aFailure, TStep&& aStep) {
    try {
        aStep();
    } catch (...) {
        if (!aFailure) aFailure = std::current_exception();
    }
}

// Makes room for aBytes more in a staging ring. While writes fail nothing drains it:
// the oldest whole frames then give way and are counted in aLost.
void MakeRoom(TkvCircularStreamEx& aStaging, std::int64_t aBytes, std::int64_t aFrameSize,
              std::int64_t& aLost) {
    aStaging.SetMode(csRead);
    const std::int64_t readPos = aStaging.GetPosition();
    aStaging.SetMode(csWrite);
    const std::int64_t excess = aStaging.GetPosition() - readPos + aBytes - aStaging.Capacity();
    if (excess <= 0) return;
    const std::int64_t drop = (excess + aFrameSize - 1) / aFrameSize * aFrameSize;
    aStaging.SetMode(csRead);
    aStaging.SetPosition(readPos + drop);
    aLost += drop;
}

} // namespace

// --- Construction and closing ----------------------------------------------

TBsecRecordFile::TBsecRecordFile(const std::filesystem::path& aFileName, TRecordFileMode aRecordMode)
    : fRecordMode(aRecordMode), fFileName(aFileName) {
    Init(OpenStream(aFileName, aRecordMode));
}

TBsecRecordFile::TBsecRecordFile(std::unique_ptr<TStream> aStream, TRecordFileMode aRecordMode)
    : fRecordMode(aRecordMode) {
    if (!aStream) throw EKestrovaError("No stream for the recording");
    Init(std::move(aStream));
}

void TBsecRecordFile::Init(std::unique_ptr<TStream> aStream) {
    fRecordStream = std::move(aStream);
    fRecId = RandomRecId();
    fEcgInfo = fContainer.BuildTEGAs<TEcgInfo>();
    fRecorderInfo = fContainer.BuildTEGAs<TRecorderInfo>();
    fExtendedInfo = fContainer.BuildTEGAs<TExtendedInfo>();
    fPatientInfo = fContainer.BuildTEGAs<TPatientInfo>();
    fDataPresence = fContainer.BuildTEGAs<TDataPresence>();
    fClusters = fContainer.BuildTEGAs<TClusters>();
    fCueingData = fContainer.BuildTEGAs<TCueingData>();
    fAdditionalInfo = fContainer.BuildTEGAs<TAdditionalInfo>();
    if (!fEcgInfo || !fRecorderInfo || !fExtendedInfo || !fPatientInfo || !fDataPresence || !fClusters ||
        !fCueingData || !fAdditionalInfo)
        throw EKestrovaError("Recording tag classes are not registered");

    for (TSignalTableD* t : {static_cast<TSignalTableD*>(&fEcgSignalTable), &fRespSignalTable,
                             &fBatterySignalTable, static_cast<TSignalTableD*>(&fElQualitySignalTable)})
        t->SetOutOfSignal(fOutOfSignal);
    // Every table explores its placeholders by reading file blocks; the ECG table can
    // estimate where a time lies, the others narrow down by halves.
    fEcgSignalTable.SetOnLoadBlockTimePos(
        [this](TSignalTable<std::int16_t>& t, std::int64_t pos) { ExplorePlaceholder(t, pos, true); });
    for (TSignalTableD* t :
         {&fRespSignalTable, &fBatterySignalTable, static_cast<TSignalTableD*>(&fElQualitySignalTable)})
        t->SetOnLoadBlockTimePos([this](TSignalTable<std::int16_t>& table, std::int64_t pos) {
            ExplorePlaceholder(table, pos, false);
        });
    fButtonSignalTable.SetOnLoadBlockTimePos(
        [this](TSignalTable<std::int32_t>& t, std::int64_t pos) { ExplorePlaceholder(t, pos, false); });
    fBeatSignalTable.SetOnLoadBlockTimePos(
        [this](TSignalTable<TBeat>& t, std::int64_t pos) { ExplorePlaceholder(t, pos, false); });

    if (fRecordMode == rfmWrite) {
        fContainer.Store(*fRecordStream);
        fReconstructionMethod = rmDirect;
        fCueIndexComplete = true;
        fNextBlockPos = cBlockBytes;
        SetupTables();
    } else {
        ReadHeader();
    }
}

TBsecRecordFile::~TBsecRecordFile() {
    try {
        Close();
    } catch (const std::exception& e) {
        DebugMsg(std::string("Closing the recording failed: ") + e.what());
    } catch (...) {
        DebugMsg("Closing the recording failed");
    }
}

void TBsecRecordFile::Close() {
    if (fClosed) return;
    if (fRecordMode != rfmRead) {
        fClosing = true;
        // Nothing staged may be left behind, and no empty block is added.
        while (AnythingStaged())
            StoreData();
        UpdateHeader();
        if (auto* file = dynamic_cast<TFileStream*>(fRecordStream.get())) {
            file->Flush();
            file->Unlock(); // complete now
        }
    }
    fClosed = true;
}

// --- Reading the header -----------------------------------------------------

void TBsecRecordFile::SetupTables() {
    fEcgSignalTable.SetChannelCount(fEcgChannelCount);
    fEcgSignalTable.SetDataChannelCount(fChannelCount);
    fEcgSignalTable.SetReconstructionMethod(fReconstructionMethod);
    fEcgSignalTable.SetLeadSystem(fEcgLeadSystem);
    for (auto* t : {&fRespSignalTable, &fBatterySignalTable}) {
        t->SetChannelCount(1);
        t->SetDataChannelCount(1);
    }
    fElQualitySignalTable.SetChannelCount(9);
    fElQualitySignalTable.SetDataChannelCount(9);
    fButtonSignalTable.SetChannelCount(1);
    fButtonSignalTable.SetDataChannelCount(1);
    fBeatSignalTable.SetChannelCount(1);
    fBeatSignalTable.SetDataChannelCount(1);
    PointTablesAt(fRecordStream.get());
}

void TBsecRecordFile::PointTablesAt(TStream* aStream) {
    fEcgSignalTable.SetStream(aStream);
    fRespSignalTable.SetStream(aStream);
    fBatterySignalTable.SetStream(aStream);
    fElQualitySignalTable.SetStream(aStream);
    fButtonSignalTable.SetStream(aStream);
    fBeatSignalTable.SetStream(aStream);
}

void TBsecRecordFile::RecomputeStoredChannelCount() {
    // Only monopolar recordings leave out III, aVR, aVL and aVF.
    const bool rebuilt = fEcgLeadSystem == esMonopolar && fReconstructionMethod != rmDirect;
    fChannelCount = rebuilt ? std::max(fEcgChannelCount - 4, 0) : fEcgChannelCount;
}

void TBsecRecordFile::ReadHeader() {
    TStream& s = *fRecordStream;
    const std::int64_t size = s.GetSize();
    if (size < cMinHeaderBytes) return;
    fContainer.Load(s);
    fHeaderRead = true;

    fRespPresence = fDataPresence->ReSpPresence();
    fChannelCount = fEcgInfo->ChannelCount();
    fEcgMeasFreq = fEcgInfo->SampleRate();
    const std::uint32_t den = fEcgInfo->UnitsPermVDenominator();
    fOneMillivoltValue =
        den == 0 ? 1.0F : static_cast<float>(static_cast<double>(fEcgInfo->UnitsPermVNumerator()) / den);
    fEcgLeadSystem = fEcgInfo->LeadSystem() == 2 ? esMonopolar : esBipolar;
    fReconstructionMethod = fEcgInfo->ReconstructionMethod();
    const bool rebuilt = fEcgLeadSystem == esMonopolar && fReconstructionMethod != rmDirect;
    fEcgChannelCount = rebuilt ? fChannelCount + 4 : fChannelCount;
    SetupTables();

    fCueIndexRead = CueIndexIntact();
    if (fCueIndexRead) {
        const std::pair<std::int32_t, TSignalTable<std::int16_t>*> sampleKinds[] = {
            {diEcg, &fEcgSignalTable},
            {diResp, &fRespSignalTable},
            {diBattery, &fBatterySignalTable},
            {diElQuality, &fElQualitySignalTable}};
        for (const auto& [kind, table] : sampleKinds)
            if (const TCues* cues = fCueingData->CuesByType(kind);
                cues && table->ChannelCount() > 0 && table->DataChannelCount() > 0)
                table->BuildSignalTable(cues->CuesList());
        if (const TCues* cues = fCueingData->CuesByType(diButton))
            fButtonSignalTable.BuildSignalTable(cues->CuesList());
        if (const TCues* cues = fCueingData->CuesByType(diBeat))
            fBeatSignalTable.BuildSignalTable(cues->CuesList());
        fCueIndexComplete = true;
        return;
    }

    // No usable index: a file being recorded, cut short, or from a recorder. Its data
    // blocks are found by scanning, never past anything that is not a whole data block.
    fCueingData->Clear();
    fCueIndexComplete = false;
    fBlockCount = CountDataBlocks(0);
    fBlockRead.assign(static_cast<std::size_t>(fBlockCount), false);
    if (fBlockCount > 0) {
        if (!fEcgSignalTable.DebugCheckSignalTable())
            throw EKestrovaError("Assertion failed (BsecRecordFile, line 683)");
        // A recorder may end a file with blocks of its own items only, and a damaged item
        // fails its block: the ECG then ends in an earlier block, and without it the
        // recording would read as empty.
        for (std::int32_t k = fBlockCount - 1; k >= 0; --k) {
            try {
                LoadBlockByIndex(k);
            } catch (const std::exception& e) {
                DebugMsg(std::string("Reading block ") + std::to_string(k) + " failed: " + e.what());
            }
            if (fEcgSignalTable.BlockCount() > 0 || fEcgSignalTable.DataChannelCount() <= 0) break;
        }
    }
    fEcgLength = fEcgSignalTable.FinishTimeCount();
    s.SetPosition(cBlockBytes * (std::int64_t{fBlockCount} + 1));
}

bool TBsecRecordFile::CueIndexIntact() {
    if (!fCueingData->Loaded()) return false;
    // Read it once more on its own: a damaged or overwritten index is not trusted,
    // although the container keeps whatever part of it did read.
    try {
        TCueingData probe;
        fRecordStream->SetPosition(fCueingData->Position());
        probe.ReadExternal(*fRecordStream);
        return probe.HeaderRec().Tag == tiCueingData;
    } catch (const std::exception&) {
        return false;
    }
}

std::int32_t TBsecRecordFile::CountDataBlocks(std::int32_t aFrom) {
    TStream& s = *fRecordStream;
    const std::int64_t size = s.GetSize();
    std::int32_t k = std::max(aFrom, 0);
    Bytes header(TTagHeaderRec::cSize);
    for (;; ++k) {
        const std::int64_t pos = cBlockBytes * (std::int64_t{k} + 1);
        if (pos + cBlockBytes > size || k == std::numeric_limits<std::int32_t>::max()) break;
        s.SetPosition(pos);
        if (s.Read(header.data(), static_cast<std::int64_t>(header.size())) !=
            static_cast<std::int64_t>(header.size()))
            break;
        const auto h = DecodeRecord<TTagHeaderRec>(header);
        if (h.Magic != cTagMagic || h.Tag != tiMultiDataBlock || h.Size != cBlockBytes) break;
    }
    return k;
}

// --- Loading blocks ---------------------------------------------------------

void TBsecRecordFile::LoadBlockByIndex(std::int32_t aIndex) {
    if (aIndex < 0) return;
    if (static_cast<std::size_t>(aIndex) >= fBlockRead.size())
        fBlockRead.resize(static_cast<std::size_t>(aIndex) + 1);
    fBlockRead[static_cast<std::size_t>(aIndex)] = true;

    struct Callback {
        TMultiDataBlockHeader& block;
        ~Callback() { block.SetOnDataRead({}); }
    } reset{fMultiDataBlock};
    fMultiDataBlock.SetOnDataRead([this](TStream& in, TCuePoint& cue) { HOnDataRead(in, cue); });
    fRecordStream->SetPosition(cBlockBytes * (std::int64_t{aIndex} + 1));
    fMultiDataBlock.ReadExternal(*fRecordStream);
    if (fMultiDataBlock.HeaderRec().Tag != tiMultiDataBlock)
        throw EKestrovaError("Not a data block at block " + std::to_string(aIndex));

    const TCuePointList& cues = fMultiDataBlock.GetCueList();
    const std::pair<std::int32_t, TSignalTable<std::int16_t>*> sampleKinds[] = {
        {diEcg, &fEcgSignalTable},
        {diResp, &fRespSignalTable},
        {diBattery, &fBatterySignalTable},
        {diElQuality, &fElQualitySignalTable}};
    for (const auto& [kind, table] : sampleKinds) {
        const TCuePointList own = CuesOfKind(cues, kind);
        // A file still without channels (its header never completed) has no ECG to place.
        if (!own.empty() && table->DataChannelCount() > 0) table->UpdateSignalTable(own, aIndex);
    }
    if (const TCuePointList own = CuesOfKind(cues, diButton); !own.empty())
        fButtonSignalTable.UpdateSignalTable(own, aIndex);
    if (const TCuePointList own = CuesOfKind(cues, diBeat); !own.empty())
        fBeatSignalTable.UpdateSignalTable(own, aIndex);
    if (!fEcgSignalTable.DebugCheckSignalTable())
        throw EKestrovaError("Assertion failed (BsecRecordFile, line 937)");
}

void TBsecRecordFile::HOnDataRead(TStream& aInput, TCuePoint& aCuePoint) {
    aCuePoint.CueTimeLength = ReadDataItemTimeLength(aInput, aCuePoint, fChannelCount, fReconstructionMethod);
}

std::int32_t TBsecRecordFile::NearestUnreadBlock(std::int32_t aGuess, std::int32_t aLow,
                                                 std::int32_t aHigh) const {
    const auto unread = [&](std::int64_t k) {
        return k >= aLow && k <= aHigh &&
               (static_cast<std::size_t>(k) >= fBlockRead.size() || !fBlockRead[static_cast<std::size_t>(k)]);
    };
    for (std::int64_t d = 0; aGuess - d >= aLow || aGuess + d <= aHigh; ++d) {
        if (unread(aGuess - d)) return static_cast<std::int32_t>(aGuess - d);
        if (unread(aGuess + d)) return static_cast<std::int32_t>(aGuess + d);
    }
    return -1;
}

template <typename T>
void TBsecRecordFile::ExplorePlaceholder(TSignalTable<T>& aTable, std::int64_t aTimePos, bool aEcg) {
    for (;;) {
        TSignalBlock<T>* block = aTable.SearchBlockByTimeCount(aTimePos);
        if (block == nullptr || block->Defined) return;
        const std::int32_t low = std::max(block->StartBlockIndex, 0);
        const std::int32_t high = std::min(block->EndBlockIndex, fBlockCount - 1);
        std::int32_t guess = low + (high - low) / 2;
        if (aEcg && fEcgLength > 0)
            guess = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(aTimePos * fBlockCount / fEcgLength, low, high));
        const std::int32_t k = high < low ? -1 : NearestUnreadBlock(guess, low, high);
        if (k < 0) {
            // Every file block it could come from was read: it holds no data.
            block->Defined = true;
            return;
        }
        if (aEcg) DebugMsg("HLoadEcgBlockTimePos " + std::to_string(k));
        try {
            LoadBlockByIndex(k);
        } catch (const std::exception& e) {
            DebugMsg(std::string("Reading block ") + std::to_string(k) + " failed: " + e.what());
        }
    }
}

void TBsecRecordFile::StreamUpdated() {
    if (!fHeaderRead) ReadHeader();
    if (fCueIndexRead) return;
    const std::int32_t count = CountDataBlocks(fCurrentStreamBlockIndex);
    fBlockCount = std::max(fBlockCount, count);
    while (fCurrentStreamBlockIndex < count) {
        try {
            LoadBlockByIndex(fCurrentStreamBlockIndex);
        } catch (const std::exception& e) {
            DebugMsg(std::string("StreamUpdated error: ") + e.what());
        }
        ++fCurrentStreamBlockIndex;
    }
    fEcgLength = fEcgSignalTable.FinishTimeCount();
}

void TBsecRecordFile::BuildCueingData() {
    if (!fHeaderRead) ReadHeader();
    // The index is rebuilt whole, whatever was scanned before.
    fCueingData->Clear();
    const std::int32_t count = CountDataBlocks(0);
    fBlockCount = std::max(fBlockCount, count);
    for (std::int32_t k = 0; k < count; ++k) {
        try {
            LoadBlockByIndex(k);
            fCueingData->AddCues(fMultiDataBlock.GetCueList());
        } catch (const std::exception& e) {
            DebugMsg(std::string("StreamUpdated error: ") + e.what());
        }
    }
    fCurrentStreamBlockIndex = std::max(fCurrentStreamBlockIndex, count);
    fEcgLength = fEcgSignalTable.FinishTimeCount();
    fCueIndexComplete = true;
}

// --- TEcgSignal -------------------------------------------------------------

std::int32_t TBsecRecordFile::GetEcgStartTime() {
    return ToInt32(fEcgSignalTable.StartTimeCount());
}
std::int32_t TBsecRecordFile::GetEcgLength() {
    return ToInt32(fEcgSignalTable.FinishTimeCount());
}
bool TBsecRecordFile::GetFlip() {
    return fExtendedInfo->Flip();
}
std::int32_t TBsecRecordFile::GetCableCode() {
    return fEcgInfo->CableCode();
}

TEcgSignalOpener TBsecRecordFile::ReaderOpener() {
    if (fRecordMode != rfmRead || fFileName.empty()) return {};
    return [name = fFileName]() -> std::unique_ptr<TEcgSignal> {
        return std::make_unique<TBsecRecordFile>(name, rfmRead);
    };
}

TIntArray TBsecRecordFile::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                            std::int32_t aTimeLength) {
    TIntArray out;
    fEcgSignalTable.GetChannelBuf(out, aChannelIndex, aTimeCount, aTimeLength);
    return out;
}

TIntArray TBsecRecordFile::GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    TIntArray out;
    fRespSignalTable.GetChannelBuf(out, 0, aTimeCount, aTimeLength);
    return out;
}

TIntArray TBsecRecordFile::GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    TIntArray out;
    fBatterySignalTable.GetChannelBuf(out, 0, aTimeCount, aTimeLength);
    return out;
}

TIntArray TBsecRecordFile::GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                  std::int32_t aTimeLength) {
    TIntArray out;
    fElQualitySignalTable.GetChannelBuf(out, aChannelIndex, aTimeCount, aTimeLength);
    return out;
}

TIntArray TBsecRecordFile::GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return fButtonSignalTable.GetChannelEvents(0, aTimeCount, aTimeLength, cMaxButtons);
}

TBeatArray TBsecRecordFile::GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    return ReadBeatPages(
        TBeatPageListReader([this](std::int32_t aPos, std::int32_t aLength, std::int32_t aPageSize) {
            return fBeatSignalTable.GetChannelEvents(0, aPos, aLength, aPageSize);
        }),
        aTimeCount, aTimeLength, cBeatPage);
}

std::int32_t TBsecRecordFile::GetChannelBuf(std::int32_t aChannel, std::int32_t aTimeCount,
                                            std::int32_t aTimeLength, std::int16_t* aBuffer,
                                            std::int32_t aBufferLength) {
    return fEcgSignalTable.GetChannelBuf(aChannel, aTimeCount, aTimeLength, aBuffer, aBufferLength);
}

std::int32_t TBsecRecordFile::GetBatteryBuf(std::int32_t aTimeCount, std::int32_t aTimeLength,
                                            std::int16_t* aBuffer, std::int32_t aBufferLength) {
    return fBatterySignalTable.GetChannelBuf(0, aTimeCount, aTimeLength, aBuffer, aBufferLength);
}

std::int32_t TBsecRecordFile::GetElQualityBuf(std::int32_t aChannel, std::int32_t aTimeCount,
                                              std::int32_t aTimeLength, std::int16_t* aBuffer,
                                              std::int32_t aBufferLength) {
    return fElQualitySignalTable.GetChannelBuf(aChannel, aTimeCount, aTimeLength, aBuffer, aBufferLength);
}

std::int32_t TBsecRecordFile::GetButtonBuf(std::int32_t aTimeCount, std::int32_t aTimeLength,
                                           std::int32_t* aBuffer, std::int32_t aBufferLength) {
    return fButtonSignalTable.GetChannelBuf(0, aTimeCount, aTimeLength, aBuffer, aBufferLength);
}

std::int32_t TBsecRecordFile::GetBeatBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, TBeat* aBuffer,
                                         std::int32_t aBufferLength) {
    return fBeatSignalTable.GetChannelBuf(0, aTimeCount, aTimeLength, aBuffer, aBufferLength);
}

// --- Properties ---------------------------------------------------------------

void TBsecRecordFile::SetEcgMeasFreq(std::int32_t aValue) {
    fEcgMeasFreq = aValue;
    fEcgParamsChanged = true;
}

void TBsecRecordFile::SetEcgChannelCount(std::int32_t aValue) {
    fEcgChannelCount = aValue;
    RecomputeStoredChannelCount();
    fEcgParamsChanged = true;
    SetupTables();
}

void TBsecRecordFile::SetReconstructionMethod(TReconstructionMethod aValue) {
    // Our writer stores frames as they are; only recorders code blocks.
    if (aValue != rmDirect && aValue != rmIiiAvDrop) throw ERangeError("Unsupported reconstruction method");
    fReconstructionMethod = aValue;
    RecomputeStoredChannelCount();
    fEcgParamsChanged = true;
    SetupTables();
}

void TBsecRecordFile::SetOneMillivoltValue(float aValue) {
    fOneMillivoltValue = aValue / cAmpCoef;
    fEcgParamsChanged = true;
}

void TBsecRecordFile::SetEcgLeadSystem(TEcgLeadSystem aValue) {
    fEcgLeadSystem = aValue;
    RecomputeStoredChannelCount();
    fEcgParamsChanged = true;
    SetupTables();
}

void TBsecRecordFile::SetCableCode(std::int32_t aValue) {
    fEcgInfo->SetCableCode(aValue);
}

void TBsecRecordFile::SetRespEnable(bool) {
    fRespPresence = true;
}

void TBsecRecordFile::SetOutOfSignal(std::int32_t aValue) {
    fOutOfSignal = CheckedCast<std::int16_t>(aValue);
    for (TSignalTableD* t : {static_cast<TSignalTableD*>(&fEcgSignalTable), &fRespSignalTable,
                             &fBatterySignalTable, static_cast<TSignalTableD*>(&fElQualitySignalTable)})
        t->SetOutOfSignal(fOutOfSignal);
}

// --- Writing ----------------------------------------------------------------------

std::int16_t TBsecRecordFile::StoredValue(std::int32_t aSample, std::int32_t aDivisor) {
    // A stretch without signal stays one: scaled, it would read back as a plateau of real signal.
    if (aSample == NoSignalValue) return static_cast<std::int16_t>(NoSignalValue);
    // 32767 would read back as a gap and 32766 as 0: keep stored values below both.
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(aSample / aDivisor, -32'768, 32'765));
}

void TBsecRecordFile::AddEcgChannelData(const std::vector<TIntArray>& aDataList, std::int32_t,
                                        std::int32_t aLength) {
    if (static_cast<std::int64_t>(aDataList.size()) != fEcgChannelCount || aLength <= 0 || fChannelCount <= 0)
        return;
    const bool rebuilt = fEcgLeadSystem == esMonopolar && fReconstructionMethod != rmDirect;
    std::vector<const TIntArray*> stored;
    for (std::size_t i = 0; i < aDataList.size(); ++i)
        if (!(rebuilt && i >= 2 && i <= 5)) stored.push_back(&aDataList[i]);
    if (static_cast<std::int64_t>(stored.size()) != fChannelCount) return;
    std::size_t frames = static_cast<std::size_t>(aLength);
    for (const TIntArray* a : stored)
        frames = std::min(frames, a->size());

    // Staged in chunks, storing blocks in between, so the staging ring never overflows.
    const std::size_t frameBytes = 2 * stored.size();
    const std::size_t chunkFrames = std::max<std::size_t>(1, 8'192 / frameBytes);
    Bytes chunk;
    std::exception_ptr failure;
    for (std::size_t first = 0; first < frames; first += chunkFrames) {
        const std::size_t count = std::min(chunkFrames, frames - first);
        chunk.assign(count * frameBytes, 0);
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t c = 0; c < stored.size(); ++c)
                put_i16le(chunk, (i * stored.size() + c) * 2, StoredValue((*stored[c])[first + i], cAmpCoef));
        Stage(fEcgCircularBuffer, chunk, static_cast<std::int64_t>(frameBytes), fEcgLostBytes, failure);
    }
    if (failure) std::rethrow_exception(failure);
}

void TBsecRecordFile::AddRespChannelData(const TIntArray& aData, std::int32_t, std::int32_t aLength) {
    fRespPresence = true;
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(aLength, 0)), aData.size());
    constexpr std::size_t cChunk = 4'096;
    Bytes chunk;
    std::exception_ptr failure;
    for (std::size_t first = 0; first < n; first += cChunk) {
        const std::size_t count = std::min(cChunk, n - first);
        chunk.assign(count * 2, 0);
        for (std::size_t i = 0; i < count; ++i)
            put_i16le(chunk, 2 * i, StoredValue(aData[first + i], 1));
        Stage(fRespCircularBuffer, chunk, 2, fRespLostBytes, failure);
    }
    if (failure) std::rethrow_exception(failure);
}

void TBsecRecordFile::AddBeatsData(const TBeatArray& aData, std::int32_t aLength) {
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(aLength, 0)), aData.size());
    std::exception_ptr failure;
    for (std::size_t i = 0; i < n; ++i) {
        // An item's time is unsigned: a beat before the first sample cannot be stored, and
        // queuing it would fail the whole block with the signal staged beside it.
        if (aData[i].Time < 0) continue;
        // Beats not yet stored are never overwritten in the ring; only while writes fail
        // does the oldest give way.
        if (fBeatsCircularBuffer.Available() >= cStagedBeats) {
            KeepFirstFailure(failure, [this] { StoreData(); });
            if (fBeatsCircularBuffer.Available() >= cStagedBeats)
                fBeatsCircularBuffer.SetReadPos(fBeatsCircularBuffer.ReadPos() + 1);
        }
        fBeatsCircularBuffer.Add(aData[i]);
    }
    if (failure) std::rethrow_exception(failure);
}

void TBsecRecordFile::Stage(TkvCircularStreamEx& aStaging, ByteSpan aBytes, std::int64_t aFrameSize,
                            std::int64_t& aLost, std::exception_ptr& aFailure) {
    MakeRoom(aStaging, static_cast<std::int64_t>(aBytes.size()), aFrameSize, aLost);
    aStaging.SetMode(csWrite);
    aStaging.WriteBuffer(aBytes);
    KeepFirstFailure(aFailure, [this] { CheckBuffers(); });
}

std::int64_t TBsecRecordFile::StagedEcgBytes() {
    fEcgCircularBuffer.SetMode(csRead);
    // With no stored channels (the channels changed after staging) no block can take the
    // staged frames: counting them would store empty blocks without end.
    return fChannelCount > 0 ? fEcgLostBytes + fEcgCircularBuffer.Available() : 0;
}

bool TBsecRecordFile::AnythingStaged() {
    fRespCircularBuffer.SetMode(csRead);
    const std::int64_t ecg = StagedEcgBytes();
    return (ecg > 0 && ecg >= 2 * std::int64_t{fChannelCount}) ||
           fRespLostBytes + fRespCircularBuffer.Available() >= 2 || fBeatsCircularBuffer.Available() > 0;
}

void TBsecRecordFile::CheckBuffers() {
    for (;;) {
        fRespCircularBuffer.SetMode(csRead);
        const std::int64_t staged = StagedEcgBytes() + fRespLostBytes + fRespCircularBuffer.Available() +
                                    cBeatEntryBytes * fBeatsCircularBuffer.Available();
        if (staged <= cBlockBytes) return;
        StoreData();
    }
}

void TBsecRecordFile::PadToBlockBoundary() {
    TStream& s = *fRecordStream;
    // Padded once: a block whose write failed is written again at the same place.
    if (fRecordMode == rfmWrite && !fBlockAreaPadded) {
        // Block 0 sits at 10,240 and the data area counts the bytes from the end of the
        // meta-seek, as every recording states it; the header tags stay intact, and the
        // index and conclusion appended by an early header update are wiped, so that a
        // recording cut short is read by scanning its blocks.
        const std::int64_t metaSeekEnd =
            static_cast<std::int64_t>(TFileHeaderRec::cSize) + fContainer.MetaSeek().GetSize();
        const std::int64_t headerEnd = std::max(fClusters->Position() + cClustersTagBytes, metaSeekEnd);
        const std::int64_t wipeEnd = std::clamp<std::int64_t>(s.GetSize(), cBlockBytes, 2 * cBlockBytes);
        s.SetPosition(headerEnd);
        const Bytes zeros(static_cast<std::size_t>(wipeEnd - headerEnd), 0);
        s.WriteBuffer(zeros);
        fClusters->ExtendSize(cBlockBytes - metaSeekEnd);
        fNextBlockPos = cBlockBytes;
        fBlockAreaPadded = true;
    } else if (fRecordMode != rfmWrite && !fBlockAreaPadded) {
        // Appended after everything the file holds.
        const std::int64_t end = s.GetSize();
        const std::int64_t target =
            std::max(cBlockBytes, (end + cBlockBytes - 1) / cBlockBytes * cBlockBytes);
        s.SetPosition(end);
        const Bytes zeros(static_cast<std::size_t>(target - end), 0);
        s.WriteBuffer(zeros);
        fClusters->ExtendSize(target - end);
        fNextBlockPos = target;
        fBlockAreaPadded = true;
    }
    s.SetPosition(fNextBlockPos);
}

void TBsecRecordFile::AddBeatsDataToMultiDataBlock() {
    const std::int64_t room = fMultiDataBlock.GetAvailable() / cBeatEntryBytes;
    const std::int64_t n = std::min({fBeatsCircularBuffer.Available(), room, std::int64_t{cMaxBeatsPerItem}});
    if (n <= 0) return;
    Bytes data(static_cast<std::size_t>(n) * TBeatItemRec::cSize);
    std::size_t used = 0;
    const std::int64_t dataTime = fBeatsCircularBuffer.GetItem(fBeatsCircularBuffer.ReadPos()).Time;
    std::int64_t lastOffset = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const TBeat beat = fBeatsCircularBuffer.GetItem(fBeatsCircularBuffer.ReadPos());
        const std::int64_t offset = std::int64_t{beat.Time} - dataTime;
        // An earlier beat, or one whose offset would give the item a time length past
        // 32 bits, starts the next item.
        if (offset < 0 || offset >= std::numeric_limits<std::int32_t>::max()) break;
        TBeat taken{};
        fBeatsCircularBuffer.Get(taken);
        const TBeatItemRec entry{static_cast<std::uint32_t>(offset),
                                 static_cast<std::uint16_t>(std::clamp(beat.Hr, 0, 65'535))};
        EncodeRecord(entry, data, used);
        used += TBeatItemRec::cSize;
        lastOffset = offset;
    }
    data.resize(used);
    fMultiDataBlock.AddData(diBeat, dataTime, ToInt32(lastOffset + 1), data);
}

void TBsecRecordFile::AddDataToMultiDataBlock(TkvCircularStreamEx& aStaging, std::int32_t aDataId,
                                              std::int32_t aFrameSize, std::int64_t& aLost) {
    if (aFrameSize <= 0) return;
    aStaging.SetMode(csRead);
    if (aLost < aFrameSize) aLost = 0; // part of a frame (the channels changed) has no place
    const bool lost = aLost > 0;
    const std::int64_t room = fMultiDataBlock.GetAvailable();
    const std::int64_t bytes = std::min(lost ? aLost : aStaging.Available(), room) / aFrameSize * aFrameSize;
    if (bytes <= 0) return;
    Bytes data(static_cast<std::size_t>(bytes));
    std::int64_t frame = aStaging.GetPosition() / aFrameSize;
    if (lost) {
        // The samples lost from the staging read as no signal, never as a flat line.
        frame = (aStaging.GetPosition() - aLost) / aFrameSize;
        for (std::size_t i = 0; i + 1 < data.size(); i += 2)
            put_i16le(data, i, static_cast<std::int16_t>(NoSignalValue));
        aLost -= bytes;
    } else {
        aStaging.ReadBuffer(data);
    }
    fMultiDataBlock.AddData(aDataId, frame, ToInt32(bytes / aFrameSize), data);
}

void TBsecRecordFile::CheckWritable() const {
    // A file too short to hold a recording's header is not one: writing would turn
    // whatever it holds into a recording that looks whole.
    if (fRecordMode != rfmWrite && !fHeaderRead) throw EKestrovaError("The file holds no recording header");
}

void TBsecRecordFile::StoreData() {
    if (fRecordMode == rfmRead) throw EKestrovaError("The recording is open for reading only");
    CheckWritable();
    PadToBlockBoundary();
    // What the block takes stays staged until the block is written: after a failed write
    // (a disk full for a moment, a network folder that did not answer) the next store
    // packs it again.
    fEcgCircularBuffer.SetMode(csRead);
    fRespCircularBuffer.SetMode(csRead);
    const std::int64_t ecgPos = fEcgCircularBuffer.GetPosition();
    const std::int64_t respPos = fRespCircularBuffer.GetPosition();
    const std::int64_t beatPos = fBeatsCircularBuffer.ReadPos();
    const std::int64_t ecgLost = fEcgLostBytes;
    const std::int64_t respLost = fRespLostBytes;
    fMultiDataBlock.Clear();
    fMultiDataBlock.SetRecId(fRecId);
    try {
        AddBeatsDataToMultiDataBlock();
        AddDataToMultiDataBlock(fRespCircularBuffer, diResp, 2, fRespLostBytes);
        AddDataToMultiDataBlock(fEcgCircularBuffer, diEcg, 2 * fChannelCount, fEcgLostBytes);
        fMultiDataBlock.WriteExternal(*fRecordStream);
    } catch (...) {
        fMultiDataBlock.Clear();
        fEcgCircularBuffer.SetMode(csRead);
        fEcgCircularBuffer.SetPosition(ecgPos);
        fRespCircularBuffer.SetMode(csRead);
        fRespCircularBuffer.SetPosition(respPos);
        fBeatsCircularBuffer.SetReadPos(beatPos);
        fEcgLostBytes = ecgLost;
        fRespLostBytes = respLost;
        throw;
    }
    fClusters->ExtendSize(cBlockBytes);
    fCueingData->AddCues(fMultiDataBlock.GetCueList());
    fMultiDataBlock.Clear();
    fNextBlockPos += cBlockBytes;
    fBlocksWritten = true;
}

void TBsecRecordFile::WriteHeaderTags() {
    fDataPresence->SetECGPresence(true);
    fDataPresence->SetReSpPresence(fRespPresence);
    // A file that was read keeps its calibration unless a setter changed it.
    if (fRecordMode == rfmWrite || fEcgParamsChanged) {
        fEcgInfo->SetSampleRate(fEcgMeasFreq);
        fEcgInfo->SetChannelCount(fChannelCount);
        for (std::int32_t i = 0; i < TEcgInfo::MaxChannelCount(); ++i)
            fEcgInfo->SetChannelAmplification(i, 1.0F);
        fEcgInfo->SetUnitsPermVNumerator(
            RoundTo<std::uint32_t>(static_cast<double>(fOneMillivoltValue) * 10'000.0));
        fEcgInfo->SetUnitsPermVDenominator(10'000);
        fEcgInfo->SetLeadSystem(fEcgLeadSystem == esBipolar ? 1 : 2);
        fEcgInfo->SetReconstructionMethod(fReconstructionMethod);
    }
    // An index written for a file read without one must cover every block.
    if (!fCueIndexComplete) BuildCueingData();
    fContainer.StoreAdditional(*fRecordStream);
    if (fRecordMode == rfmWrite && !fBlocksWritten && !fClosing) {
        // Before the first block the index is empty: it must not pass for the real one
        // should the recording stop here, so only the header tags stay.
        TStream& s = *fRecordStream;
        const std::int64_t headerEnd = fClusters->Position() + cClustersTagBytes;
        const std::int64_t end = s.GetSize();
        if (end > headerEnd) {
            s.SetPosition(headerEnd);
            s.WriteBuffer(Bytes(static_cast<std::size_t>(end - headerEnd), 0));
        }
    }
}

void TBsecRecordFile::UpdateHeader() {
    if (fRecordMode != rfmRead) {
        CheckWritable();
        WriteHeaderTags();
        return;
    }
    if (fFileName.empty()) return;
    CheckWritable();
    // Reopened for writing for the duration of the update, then for reading again.
    std::unique_ptr<TStream> reading = std::move(fRecordStream);
    try {
        fRecordStream = LockedForWriting(std::make_unique<TFileStream>(fFileName, fmOpenReadWrite));
    } catch (...) {
        fRecordStream = std::move(reading);
        throw;
    }
    PointTablesAt(fRecordStream.get());
    try {
        WriteHeaderTags();
    } catch (...) {
        fRecordStream = std::move(reading);
        PointTablesAt(fRecordStream.get());
        throw;
    }
    try {
        reading = std::make_unique<TFileStream>(fFileName, fmOpenRead);
        fRecordStream = std::move(reading);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Reopening the recording for reading failed: ") + e.what());
    }
    PointTablesAt(fRecordStream.get());
}

} // namespace kestrova
