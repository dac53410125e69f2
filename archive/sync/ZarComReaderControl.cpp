/*
 * Drives a recorder reader that works either with a recorder on a USB port or with archive folders
 * of .zar files. Port discovery and archive definitions fill the device list; selecting a device
 * opens the port or reads the folder; the file list is read on the list task and handed to the
 * main thread with its files kept at the same indexes. A selected recording is copied to a
 * temporary file on the copy task, optionally converted at the same time on the conversion task,
 * and then written, renamed and exported. Its end is posted to the main thread as a pmEnd report.
 * fCanceled and fStopping are shared with those tasks, so SetSelectedInvInd must precede
 * ProcessFile, and StopTasks must run before any stream they use is freed.
 */
#include "archive/sync/ZarComReaderControl.h"

#include "archive/import/KV2AZUSeriesDefs.h"
#include "base/Debug.h"
#include "base/Errors.h"
#include "base/FileStream.h"
#include "base/Numeric.h"
#include "convert/KV2BaseConverter.h"
#include "convert/KV2EcgToEdf.h"
#include "convert/KV2ZarStreamConverter.h"
#include "convert/ZarExport.h"
#include "link/AsyncStream.h"
#include "link/BufferedStream.h"
#include "link/LibUsbPortDiscovery.h"
#include "link/QebFileStream.h"
#include "signal/BsecRecordFile.h"
#include "signal/FIRFilter.h"
#include "signal/FilterRectangle.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kestrova {

namespace {

using TClock = std::chrono::steady_clock;

// Lends a stream to an owner that frees what it is given (the recording file), while the
// lender keeps the stream itself.
class TStreamView : public TStream {
public:
    explicit TStreamView(TStream& aStream) : fStream(aStream) {}
    std::int64_t Read(void* aBuffer, std::int64_t aCount) override { return fStream.Read(aBuffer, aCount); }
    std::int64_t Write(const void* aBuffer, std::int64_t aCount) override {
        return fStream.Write(aBuffer, aCount);
    }
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override {
        return fStream.Seek(aOffset, aOrigin);
    }
    std::int64_t GetSize() override { return fStream.GetSize(); }

private:
    // Not owned: the lender must keep the stream alive for as long as the view is in use.
    TStream& fStream;
};

// mkstemps is told this suffix's length, so the random characters go right before it.
constexpr std::string_view cTempSuffix = ".part";
// mkstemps fills exactly this many X characters; IsTempCopyName checks for the same count.
constexpr std::size_t cTempRandomChars = 6;

// An empty file of a name no other file has: folder + "." + stem + ".XXXXXX.part".
std::filesystem::path CreateTempCopy(const std::filesystem::path& aFolder, const std::string& aStem) {
    // For folder "/a" and stem "123" the pattern is "/a/.123.XXXXXX.part".
    std::string pattern =
        (aFolder / ("." + aStem + "." + std::string(cTempRandomChars, 'X') + std::string(cTempSuffix)))
            .string();
    // mkstemps replaces the X characters in place and creates the file only if that name is new,
    // returning -1 on failure.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(cTempSuffix.size()));
    if (fd < 0) throw EFCreateError("Cannot create file \"" + pattern + "\"");
    ::close(fd);
    // The file is left empty and closed; the caller reopens it by this name.
    return pattern;
}

// ".<digits>.XXXXXX.part": the temporary name of a copy of a recorder's file.
bool IsTempCopyName(const std::string& aName) {
    // The shortest match is a dot, one digit, a dot, six random characters and ".part", which is
    // 14 characters in all.
    if (aName.size() < 1 + 1 + 1 + cTempRandomChars + cTempSuffix.size() || aName.front() != '.' ||
        !aName.ends_with(cTempSuffix))
        return false;
    // Strips the leading dot and the suffix, so ".123.aB3xYz.part" gives "123.aB3xYz".
    const std::string_view rest(aName.data() + 1, aName.size() - 1 - cTempSuffix.size());
    // The dot must come right before the random part: a rest of size 10 gives 10 - 6 - 1 = 3,
    // which is the '.' in "123.aB3xYz".
    const std::size_t dot = rest.size() - cTempRandomChars - 1;
    if (rest[dot] != '.') return false;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    // The length check leaves the stem at least one character, so an empty stem never matches.
    const std::string_view stem = rest.substr(0, dot), random = rest.substr(dot + 1);
    return std::all_of(stem.begin(), stem.end(), isDigit) &&
           std::all_of(random.begin(), random.end(), isAlnum);
}

// Used when a header carries record id 0: the current Unix seconds plus a random offset from 0 to
// 2147483646.
std::uint64_t RandomRecordId() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::uint64_t> below(0, 2'147'483'646);
    return static_cast<std::uint64_t>(seconds) + below(random);
}

// Each char goes to toupper as unsigned char, so bytes above 127 do not become negative arguments.
std::string Upper(std::string aText) {
    std::transform(aText.begin(), aText.end(), aText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return aText;
}

} // namespace

// Counts every error before the base handler reports it on.
void TReaderCommunicator::Error(TQebComError aError, bool aAbort, const std::string& aMessage) {
    ++fErrors;
    TQEBCommunicator::Error(aError, aAbort, aMessage);
}

// One copy: its names and settings as they stood at its start, and the copy's file.
struct TZarComReaderControl::TCopyJob {
    std::filesystem::path folder;
    std::string stem;
    // The copy's temporary ".stem.XXXXXX.part" file, which is renamed to its final name or removed
    // at the end.
    std::filesystem::path tempName;
    bool convert = false;
    bool readFileInfo = false;
    bool saveEdf = false;
    bool saveOriginal = false;
    // When false, the finished copy keeps its temporary name instead of being moved to a free
    // stem-based name.
    bool nameCopy = true;
    TInvInfo inv;
    // Owned here and closed before the copy is renamed or removed.
    std::unique_ptr<TFileStream> file;
    std::unique_ptr<TAsyncStreamHelper> shared; // conversion: the copy read while written
    // Conversion: the copy's end, for the conversion task.
    std::mutex lock;
    std::condition_variable ended;
    // Set together with copyResult under lock by RunCopy; the conversion task waits on ended until
    // it is true.
    bool copyEnded = false;
    TCopyResult copyResult = TCopyResult::crFailed;
};

TZarComReaderControl::TZarComReaderControl(IMainThreadDispatcher& aDispatcher, TLibUsb& aLib)
    : fDispatcher(aDispatcher), fLib(aLib), fListTask(aDispatcher), fCopyTask(aDispatcher),
      fConvertTask(aDispatcher), fGuard(aDispatcher) {
    // Archive folders are listed after the USB ports unless this is turned off.
    fUseArchives = true;
    fDiscovery = std::make_unique<TLibUsbPortDiscovery>(aDispatcher, aLib);
    // Each found port becomes an (address, name) pair for the device list.
    fDiscovery->SetOnComplete([this](TBasePortDicovery&, TPortList aPorts) {
        std::vector<std::pair<std::string, std::string>> ports;
        for (const auto& port : aPorts)
            ports.emplace_back(port->GetAddress(), port->GetName());
        HDiscoveryComplete(&ports);
    });
    fRecCom = std::make_unique<TReaderCommunicator>(aDispatcher);
    fRecCom->SetCrc320(true);
    fRecCom->SetLogLevel(1);
    fRecCom->SetOnLog([](TBaseCommunicator&, const std::string& aLine) { DebugMsg(aLine); });
    fRecCom->SetOnTxData([this](TBaseCommunicator&, ByteSpan aData) {
        // fPortLock keeps ClosePort from taking the port away while a frame is being written.
        std::lock_guard lock(fPortLock);
        if (fPort) fPort->Write(aData.data(), static_cast<std::int32_t>(aData.size()));
    });
    fRecCom->SetOnFileListEvent([this](TQEBCommunicator&) { HFileListEvent(); });
    fRecCom->SetOnError([this](TBaseCommunicator&, TQebComError, const std::string&) { HError(); });
    fConverter = std::make_unique<TEcgHdsConverter>();
    fConverter->SetOnProgress([this](TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled) {
        // The conversion's own end is not the copy's: that one follows once the copy is kept.
        aCanceled = fCanceled;
        // Start maps to pmStart and every other non-end step to pmProgress.
        if (aMode != pmEnd)
            DoProgress(aMode == pmStart ? TReaderProgressMode::pmStart : TReaderProgressMode::pmProgress,
                       aValue);
    });
}

TZarComReaderControl::~TZarComReaderControl() {
    // Cancelling the guard first drops any end report still queued for this object.
    fGuard.Cancel();
    CancelDiscovery();
    Close();
    fListTask.Stop();
    // Detached before the communicator is freed, so nothing it still sends reaches this object.
    fRecCom->SetOnTxData(nullptr);
    fRecCom.reset(); // waits for its running mode
    fConverter.reset();
    fDiscovery.reset();
}

void TZarComReaderControl::CancelDiscovery() {
    fDiscovery->CancelDiscovery();
}

// --- Devices ------------------------------------------------------------------

void TZarComReaderControl::UpdateDeviceList() {
    TBaseReaderControl::UpdateDeviceList();
    // Any open port or recording is closed before the device list is rebuilt.
    Close();
    // Shows the archive folders at once, with no update raised; the full list and its update come
    // when discovery completes.
    HDiscoveryComplete(nullptr);
    fDiscovery->Discovery(true);
}

void TZarComReaderControl::HDiscoveryComplete(
    const std::vector<std::pair<std::string, std::string>>* aPorts) {
    fDeviceList.clear();
    if (aPorts)
        for (const auto& [address, name] : *aPorts)
            fDeviceList.push_back(TDeviceInfo::Create(address, name));
    if (fUseArchives) {
        auto& defs = ArchiveDefs();
        for (int i = 0; i < defs.GetCount(); ++i) {
            const std::string path = defs.GetItem(i)->Path().toStdString();
            // Archive entries also carry their index among the archive definitions.
            fDeviceList.push_back(TDeviceInfo::Create(path, path, i));
        }
    }
    // Only a finished discovery raises the update, so listeners never see a list from before the
    // search.
    if (aPorts) DoDeviceListUpdated();
}

void TZarComReaderControl::SetSelectedDevice(std::int32_t aValue) {
    const TDeviceInfo device = GetDeviceList(aValue);
    TBaseReaderControl::SetSelectedDevice(aValue);
    fInvPath = device.path;
    // A non-empty path that does not start with a backslash is read as a folder; anything else is
    // opened as a port address.
    fFileMode = !fInvPath.empty() && fInvPath.front() != '\\';
    Close();
    if (fFileMode) {
        FileListByPath();
        return;
    }
    // The port is opened before it is stored, and it is stored under fPortLock because the
    // transmit handler reads fPort.
    auto port = std::make_unique<TLibUsbPort>(fDispatcher, fLib);
    port->SetAddress(fInvPath);
    port->SetOnData([this](TBasePort& aPort) { HComData(aPort); });
    port->Open();
    std::lock_guard lock(fPortLock);
    fPort = std::move(port);
}

void TZarComReaderControl::HComData(TBasePort& aPort) {
    // A non-blocking read; only the bytes actually read are passed to the communicator.
    const std::int32_t n = aPort.Read(fBuff.data(), cBuffSize, false);
    if (n > 0) fRecCom->RxData(fBuff.data(), n);
}

void TZarComReaderControl::HError() {
    ++fErrorCount;
    DoDeviceError();
}

// The port is taken out under the lock but closed outside it, and its data handler is cleared
// first so no more HComData calls arrive.
void TZarComReaderControl::ClosePort() {
    std::unique_ptr<TLibUsbPort> port;
    {
        std::lock_guard lock(fPortLock);
        port = std::move(fPort);
    }
    if (!port) return;
    port->SetOnData(nullptr);
    port->Close();
}

void TZarComReaderControl::StopTasks() {
    // fStopping ends the list loop and fCanceled ends the copy loop and the conversion's wait.
    fStopping = true;
    fCanceled = true;
    // A read waiting for the recorder ends at once, so the tasks can be joined.
    if (fDeviceQebStream) fDeviceQebStream->Abort();
    {
        std::lock_guard lock(fListStreamLock);
        if (fListStream) fListStream->Abort();
    }
    fConvertTask.Stop();
    fCopyTask.Stop();
    fListTask.Stop();
    // Reset only after all three joins, so the next list task runs in full; fCanceled stays set
    // until ProcessFile clears it.
    fStopping = false;
}

void TZarComReaderControl::Close() {
    StopTasks();
    fEcgSignalFilter.SetEcgSignal(nullptr);
    // These streams are borrowed from fRecordFile, so they are cleared before it is freed.
    fDeviceFileStream = nullptr;
    fDeviceQebStream = nullptr;
    fRecordFile.reset(); // and its stream
    ClosePort();
}

// --- Investigations -----------------------------------------------------------

void TZarComReaderControl::UpdateMonitorInvList() {
    CancelDiscovery();
    // In file mode the list read by FileListByPath is already in place, so only the update is
    // raised.
    if (fFileMode) {
        DoInvListUpdated();
        return;
    }
    // Lets HFileListEvent accept the list that answers this request.
    fListWanted = true;
    fRecCom->GetFileList();
}

void TZarComReaderControl::UpdateInvList() {
    CancelDiscovery();
    // In file mode nothing is asked for and no update follows.
    if (fFileMode) return;
    fListWanted = true;
    fRecCom->GetHolterFileList();
}

void TZarComReaderControl::HFileListEvent() {
    if (!fListWanted) return; // a list asked for by the erase check
    fListWanted = false;
    fInvList.clear();
    fInvFiles.clear();
    // Completeness is read from the communicator now, before the task starts.
    fInvListComplete = fRecCom->DevFileListComplete();
    // Entries and the header-reading setting are captured by value, so later changes do not reach
    // this listing.
    fListTask.Start([this, entries = fRecCom->DevFileList(), readInfo = fReadFileInfo] {
        std::vector<TInvInfo> items;
        std::vector<TRecFileInfo> files;
        for (const TRecFileInfo& entry : entries) {
            if (fStopping) break;
            // Empty files are left out of both lists together, so their indexes stay the same.
            if (entry.rFileSize <= 0) continue;
            TInvInfo item;
            item.FileName = entry.rName;
            if (readInfo) {
                // Registered in fListStream so StopTasks can abort a header read that is waiting
                // on the recorder.
                auto stream = std::make_shared<TQebFileStream>(fRecCom.get(), entry);
                {
                    std::lock_guard lock(fListStreamLock);
                    fListStream = stream.get();
                }
                try {
                    // The view lets the record file free its stream while this function keeps the
                    // real one through the shared_ptr.
                    TBsecRecordFile file(std::make_unique<TStreamView>(*stream), rfmRead);
                    GetInvInfo(file, item);
                } catch (const std::exception& e) {
                    DebugMsg(std::string("Reading the header of ") + entry.rName + ": " + e.what());
                    // A header that cannot be read still lists the file, marked with an error.
                    item.HasError = true;
                }
                std::lock_guard lock(fListStreamLock);
                fListStream = nullptr;
            }
            // Items and entries are pushed together, so SetSelectedInvInd can find the recorder
            // file at the same index.
            items.push_back(std::move(item));
            files.push_back(entry);
        }
        // Queued, not waited for: the handler may start a copy, which stops this task.
        fListTask.Post([this, items = std::move(items), files = std::move(files)] {
            fInvList = items;
            fInvFiles = files;
            DoInvListUpdated();
        });
    });
}

void TZarComReaderControl::FileListByPath() {
    fInvList.clear();
    fInvFiles.clear();
    // A folder listing always counts as complete, and fInvFiles stays empty because file mode
    // opens recordings by FileName.
    fInvListComplete = true;
    TInvStringList names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fInvPath, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        // The extension is compared in upper case, so ".zar" and ".Zar" both match.
        if (it->is_regular_file(ec) && Upper(path.extension().string()) == ".ZAR")
            names.Add(path.filename().string());
    }
    // Sorting gives the list a stable order between readings.
    names.Sort();
    const std::filesystem::path folder(fInvPath);
    for (const std::string& name : names.Items()) {
        TInvInfo item;
        // Holds the full path, unlike device entries, which hold the recorder's own name.
        item.FileName = (folder / name).string();
        try {
            TBsecRecordFile file(folder / name, rfmRead);
            GetInvInfo(file, item);
        } catch (const std::exception&) {
            item.HasError = true;
        }
        fInvList.push_back(std::move(item));
    }
    DoInvListUpdated();
}

void TZarComReaderControl::SetSelectedInvInd(std::int32_t aValue) {
    // An index out of range is ignored and nothing is closed.
    if (aValue < 0 || aValue >= GetInvCount()) return;
    // The same teardown as Close, except that the port stays open.
    StopTasks();
    fEcgSignalFilter.SetEcgSignal(nullptr);
    fDeviceFileStream = nullptr;
    fDeviceQebStream = nullptr;
    fRecordFile.reset();
    TBaseReaderControl::SetSelectedInvInd(aValue);
    std::unique_ptr<TStream> stream;
    if (fFileMode) {
        stream = std::make_unique<TFileStream>(fSelectedInv.FileName, fmOpenRead);
    } else {
        auto qeb =
            std::make_unique<TQebFileStream>(fRecCom.get(), fInvFiles.at(static_cast<std::size_t>(aValue)));
        fDeviceQebStream = qeb.get();
        stream = std::move(qeb);
    }
    // Kept before ownership moves into the record file, which then owns the stream.
    TStream* borrowed = stream.get();
    try {
        fRecordFile = std::make_unique<TBsecRecordFile>(std::move(stream), rfmRead);
    } catch (...) {
        fDeviceQebStream = nullptr;
        throw;
    }
    fDeviceFileStream = borrowed;
    fEcgSignalFilter.SetEcgSignal(fRecordFile.get());
}

// --- Filters ------------------------------------------------------------------

void TZarComReaderControl::FilterSwitch(bool aOn, const TFilterClassInfo& aClass) {
    // The viewer's chain and the converter always get the same filters.
    if (aOn) {
        fEcgSignalFilter.IncludeFilter(&aClass);
        fConverter->IncludeFilter(&aClass);
    } else {
        fEcgSignalFilter.ExcludeFilter(&aClass);
        fConverter->ExcludeFilter(&aClass);
    }
}

void TZarComReaderControl::SetFilter50Enable(bool aValue) {
    fFilter50Enable = aValue;
    FilterSwitch(aValue, TFilter50f250::ClassInfo);
}

void TZarComReaderControl::SetFilter75Enable(bool aValue) {
    fFilter75Enable = aValue;
    FilterSwitch(aValue, TFilter250::ClassInfo);
}

void TZarComReaderControl::SetFilterAdsEnable(bool aValue) {
    fFilterAdsEnable = aValue;
    if (!aValue) {
        fEcgSignalFilter.ExcludeFilter(cAdsFilterId);
        fConverter->ExcludeFilter(cAdsFilterId);
        return;
    }
    // A 2-second window at the rate of the signal the chain is built for.
    const auto creator = [](std::function<TEcgSignal*()> aSource) {
        return [aSource]() -> std::unique_ptr<TFilter> {
            TEcgSignal* source = aSource();
            // Falls back to 250 when there is no signal or its rate is not positive.
            const std::int32_t rate = source && source->GetEcgMeasFreq() > 0 ? source->GetEcgMeasFreq() : 250;
            // The window is rate * 2 samples: 250 gives 500 and 500 gives 1000, never less than 1.
            return std::make_unique<TFilterRectangleInt>(std::max(rate * 2000 / 1000, 1), true);
        };
    };
    // The source is looked up only when the filter is built, so the rate comes from whatever
    // signal the chain holds then.
    fEcgSignalFilter.IncludeFilter(cAdsFilterId, creator([this] { return fEcgSignalFilter.EcgSignal(); }), 0);
    fConverter->IncludeFilter(cAdsFilterId,
                              creator([this]() -> TEcgSignal* { return fConverter->EcgSignal(); }), 0);
}

// --- Copying ------------------------------------------------------------------

void TZarComReaderControl::DoProgress(TReaderProgressMode aMode, std::int32_t aValue) {
    const auto raise = [this, aMode, aValue] {
        // A handler can set cancel but never clear it: a true value that is already set comes back
        // in and is kept.
        bool canceled = fCanceled;
        if (fOnProgress) fOnProgress(*this, aMode, aValue, canceled);
        if (canceled) fCanceled = true;
    };
    if (fDispatcher.IsMainThread()) {
        raise();
        return;
    }
    TReaderTask* task = TReaderTask::Current();
    // On a task thread, Send waits for the main thread. If the task has been stopped, or the
    // calling thread is not a reader task, the copy is cancelled instead.
    if (!task || !task->Send(raise)) fCanceled = true; // stopped, or no task of ours
}

void TZarComReaderControl::ReportEnd(TCopyResult aResult, const std::string& aName) {
    // Result and name are stored before the pmEnd report, so its handler can read them.
    fCopyResult = aResult;
    fCopyName = aName;
    DoProgress(TReaderProgressMode::pmEnd, 0);
}

bool TZarComReaderControl::CopyFrom(TStream& aSource, TStream& aDest, bool aConvert, std::int64_t aCount) {
    // A count of zero or less means the whole source, from its start.
    if (aCount <= 0) {
        aSource.SetPosition(0);
        aCount = aSource.GetSize();
    }
    const std::int64_t size = aSource.GetSize();
    const std::int64_t blockSize = std::min(aCount, cCopyBlock);
    // The max with 0 keeps the buffer size non-negative even for an empty source.
    Bytes block(static_cast<std::size_t>(std::max<std::int64_t>(blockSize, 0)));
    // When converting, the converter reports progress itself.
    if (!aConvert) DoProgress(TReaderProgressMode::pmStart, 0);
    std::int64_t remaining = aCount;
    std::int32_t reported = -1;
    auto* file = dynamic_cast<TFileStream*>(&aDest);
    // A cancel leaves remaining above zero, so the copy returns false.
    while (remaining > 0 && !fCanceled) {
        const std::int64_t n = std::min(blockSize, remaining);
        // A block that cannot be read whole is never written as if it had been.
        aSource.ReadBuffer(block.data(), n);
        aDest.WriteBuffer(block.data(), n);
        // The disk starts on each block at once, so the flush of the complete copy finds
        // little left to write.
        if (file) file->StartWriteBack(aCount - remaining, n);
        remaining -= n;
        // One report a percentage step: each waits for the main thread, and the recorder's
        // bytes stop coming while the copy waits.
        const std::int32_t value =
            size > 0 ? static_cast<std::int32_t>(aSource.Position() * 100 / size) : 100;
        if (!aConvert && value != reported) {
            reported = value;
            DoProgress(TReaderProgressMode::pmProgress, value);
        }
    }
    return remaining <= 0;
}

void TZarComReaderControl::ProcessFile(const std::string& aDestFileName, bool aConvert,
                                       std::string& aResultName) {
    // Any earlier copy or conversion is stopped and joined before this job's state is reset.
    fConvertTask.Stop();
    fCopyTask.Stop();
    fErrorCount = 0;
    fCanceled = false;
    fCopyResult = TCopyResult::crNone;
    fCopyName.clear();
    auto job = std::make_shared<TCopyJob>();
    try {
        // SetSelectedInvInd must have opened a recording first.
        if (!fDeviceFileStream) throw EKestrovaError("No recording is open");
        // Settings are copied into the job, so changes made while the copy runs do not affect it.
        job->folder = fOriginalFilePath;
        job->stem = std::filesystem::path(aDestFileName).stem().string();
        job->convert = aConvert;
        job->readFileInfo = fReadFileInfo;
        job->saveEdf = fSaveEdf;
        job->saveOriginal = fSaveOriginalInvFile;
        job->inv = fSelectedInv;
        job->tempName = CreateTempCopy(job->folder, job->stem);
        job->file = std::make_unique<TFileStream>(job->tempName, fmOpenReadWrite);
        // Held while the copy is written, so a clearing of leftovers passes it by.
        job->file->TryLockExclusive();
        job->nameCopy = fNameCopies;
        if (aConvert) {
            // The copy writes through this helper while the conversion reads the same data back.
            job->shared = std::make_unique<TAsyncStreamHelper>(*job->file);
            fConverter->SetInvInfo(fSelectedInv);
            fConverter->SetDestFileName(aDestFileName);
        }
        // The caller gets the temporary name; the kept name arrives later with the end report.
        aResultName = job->tempName.string();
        fCopyTask.Start([this, job] { RunCopy(job); });
        if (aConvert)
            fConvertTask.Start([this, job] {
                // Waits for the header's first bytes, then converts while the copy grows.
                {
                    std::unique_lock lock(job->lock);
                    // The 100 ms timeout rechecks fCanceled, which does not signal the condition
                    // variable.
                    while (!job->copyEnded && !fCanceled && job->shared->GetSize() < cConvertStartBytes)
                        job->ended.wait_for(lock, std::chrono::milliseconds(100));
                }
                try {
                    // If the copy is too short or cancelled, no conversion runs, but the copy is
                    // still finished.
                    if (job->shared->GetSize() >= cConvertStartBytes && !fCanceled) {
                        auto buffered = std::make_unique<TBufferedStream>(job->shared->ReadStream());
                        buffered->SetReadBufferSize(cConvertBuffer);
                        TBsecRecordFile input(std::move(buffered), rfmRead);
                        fConverter->SetEcgSignal(&input);
                        fConverter->Convert2HDS();
                        fConverter->SetEcgSignal(nullptr);
                    }
                } catch (const std::exception& e) {
                    fConverter->SetEcgSignal(nullptr);
                    DebugMsg(std::string("Convert2HDS Exception ") + e.what());
                }
                TCopyResult result;
                {
                    std::unique_lock lock(job->lock);
                    // Always waits for the copy's end; a failed conversion does not make the copy
                    // fail.
                    job->ended.wait(lock, [&] { return job->copyEnded; });
                    result = job->copyResult;
                }
                FinishCopy(job, result == TCopyResult::crComplete);
            });
    } catch (const std::exception& e) {
        DebugMsg(std::string("The copy did not start: ") + e.what());
        // A job that never started has its file closed and removed. Its end is posted through
        // fGuard, so it reaches the main thread after ProcessFile returns.
        job->file.reset();
        if (!job->tempName.empty()) RemoveQuietly(job->tempName);
        fGuard.Post([this] { ReportEnd(TCopyResult::crFailed, {}); });
    }
}

void TZarComReaderControl::RunCopy(const std::shared_ptr<TCopyJob>& aJob) {
    TCopyResult result = TCopyResult::crFailed;
    try {
        // When converting, the copy writes through the shared helper instead of the file.
        TStream& dest = aJob->shared ? static_cast<TStream&>(aJob->shared->WriteStream()) : *aJob->file;
        const bool whole = CopyFrom(*fDeviceFileStream, dest, aJob->convert, 0);
        // The copy counts as complete only after its flush succeeds; an exception here leaves it
        // as failed.
        aJob->file->Flush();
        result = whole ? TCopyResult::crComplete : TCopyResult::crCanceled;
    } catch (const std::exception& e) {
        DebugMsg(std::string("The copy failed: ") + e.what());
    }
    // In conversion mode the copy only signals its end; the conversion task calls FinishCopy.
    if (aJob->convert) {
        std::lock_guard lock(aJob->lock);
        aJob->copyEnded = true;
        aJob->copyResult = result;
        aJob->ended.notify_all();
        return; // the conversion task finishes
    }
    // A cancelled copy is removed and reported without being renamed.
    if (result == TCopyResult::crCanceled) {
        aJob->file.reset();
        RemoveQuietly(aJob->tempName);
        fCopyTask.Post([this] { ReportEnd(TCopyResult::crCanceled, {}); });
        return;
    }
    FinishCopy(aJob, result == TCopyResult::crComplete);
}

void TZarComReaderControl::FinishCopy(const std::shared_ptr<TCopyJob>& aJob, bool aComplete) {
    // The end is posted through the guard of the task that runs this, so it is dropped if that
    // task is stopped.
    TReaderTask& task = aJob->convert ? fConvertTask : fCopyTask;
    // Streams are closed before the file is reopened, renamed or removed.
    aJob->shared.reset();
    aJob->file.reset();
    // An incomplete copy counts as cancelled if fCanceled is set, and as failed otherwise.
    TCopyResult result = aComplete   ? TCopyResult::crComplete
                         : fCanceled ? TCopyResult::crCanceled
                                     : TCopyResult::crFailed;
    std::string kept;
    if (aComplete) {
        try {
            // Patient data is written back only when it came from the header and no conversion
            // ran.
            if (aJob->readFileInfo && !aJob->convert) {
                TBsecRecordFile file(aJob->tempName, rfmUpdate);
                SetInvInfo(file, aJob->inv);
                file.Close();
            }
            const auto name =
                aJob->nameCopy ? MoveToFreeName(aJob->tempName, aJob->folder, aJob->stem) : aJob->tempName;
            if (aJob->readFileInfo && aJob->saveEdf && !aJob->convert) {
                DoProgress(TReaderProgressMode::pmConvert, 0);
                TBsecRecordFile file(name, rfmRead);
                auto edf = name;
                EcgToEdf(
                    file, edf.replace_extension(".edf"), 0,
                    [this](TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled) {
                        // The export's end is not the copy's, which follows.
                        if (aMode != pmEnd)
                            DoProgress(aMode == pmStart ? TReaderProgressMode::pmStart
                                                        : TReaderProgressMode::pmProgress,
                                       aValue);
                        aCanceled = fCanceled;
                    },
                    CheckedCast<std::int32_t>(EcgSampleCount(file)));
                auto info = name;
                SaveInfo(file, info.replace_extension(".info"));
            }
            // Without saveOriginal, the .zar copy is removed once its exports have been written.
            if (aJob->saveOriginal)
                kept = name.string();
            else
                RemoveQuietly(name);
        } catch (const std::exception& e) {
            DebugMsg(std::string("Keeping the copy failed: ") + e.what());
            // A failure before the copy is kept turns the result into failed.
            if (kept.empty()) result = TCopyResult::crFailed;
        }
    }
    // Removing the temporary name after a rename finds no file; std::filesystem::remove sets no
    // error then, so nothing is logged.
    if (result != TCopyResult::crComplete) RemoveQuietly(aJob->tempName);
    task.Post([this, result, kept] { ReportEnd(result, kept); });
}

void TZarComReaderControl::RemoveLeftoverCopies(const std::filesystem::path& aFolder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // Only regular files that match the temporary pattern qualify. Symlinks are skipped
        // because is_regular_file follows them, and a write lock marks a copy still being written.
        if (!IsTempCopyName(it->path().filename().string()) || !it->is_regular_file(typeError) ||
            it->is_symlink(typeError) || FileWriteLocked(it->path()))
            continue;
        DebugMsg("Removing the leftover copy " + it->path().string());
        RemoveQuietly(it->path());
    }
}

void TZarComReaderControl::RemoveQuietly(const std::filesystem::path& aName) {
    std::error_code ec;
    std::filesystem::remove(aName, ec);
    if (ec) DebugMsg("Cannot remove " + aName.string() + ": " + ec.message());
}

bool TZarComReaderControl::RenameNoReplace(const std::filesystem::path& aFrom,
                                           const std::filesystem::path& aTo) {
    const int error = kestrova::RenameNoReplace(aFrom, aTo);
    // EEXIST means the target name is taken; any other error throws.
    if (error == EEXIST) return false;
    if (error != 0)
        throw EStreamError("Cannot rename " + aFrom.string() + ": " + std::generic_category().message(error));
    return true;
}

std::filesystem::path TZarComReaderControl::MoveToFreeName(const std::filesystem::path& aFrom,
                                                           const std::filesystem::path& aFolder,
                                                           const std::string& aStem) {
    for (int n = 0;; ++n) {
        // Tries "stem.zar", then "stem_1.zar", "stem_2.zar" and so on; the no-replace rename never
        // overwrites a file.
        const auto name = aFolder / (aStem + (n == 0 ? std::string() : "_" + std::to_string(n)) + ".zar");
        if (RenameNoReplace(aFrom, name)) return name;
        // Gives up after "stem_100000.zar" has been tried.
        if (n == 100000) throw EStreamError("No free name for " + aFrom.string());
    }
}

// --- Erasing ------------------------------------------------------------------

bool TZarComReaderControl::DeleteFiles() {
    TBaseReaderControl::DeleteFiles();
    // Cleared so that no later selection reaches entries of the erased recorder.
    fInvFiles.clear();
    {
        std::lock_guard lock(fPortLock);
        if (fFileMode || !fPort) return false;
    }
    // One deadline covers both the erase and the listing that checks it.
    const auto deadline = TClock::now() + fEraseTimeOut;
    const auto waitFor = [&](std::int32_t aMode) {
        // Polls every 10 ms until the mode ends or the deadline passes.
        while (fRecCom->Busy(aMode)) {
            if (TClock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    // The error count from before the erase; a new error means the erase is not confirmed.
    const std::int32_t errors = fRecCom->Errors();
    // Keeps the checking list from replacing the list on show (see HFileListEvent).
    fListWanted = false;
    // The mode is seen while it waits in the queue too, so the wait covers it whole.
    fRecCom->DeleteAllFiles();
    if (!waitFor(TQEBCommunicator::cModeDeleteAllFiles)) return false;
    fRecCom->GetFileList();
    if (!waitFor(TQEBCommunicator::cModeGetFileList)) return false;
    // Confirmed only with no new error and a complete list that is empty.
    return fRecCom->Errors() == errors && fRecCom->DevFileListComplete() && fRecCom->DevFileList().empty();
}

// --- Recording headers --------------------------------------------------------

void TZarComReaderControl::GetInvInfo(TBsecRecordFile& aFile, TInvInfo& aItem) {
    // Any exception marks the item as having an error; fields already filled keep their values.
    try {
        aItem.hasECG = true;
        aItem.hasECGFunction = true;
        aItem.EcgMeasFreq = aFile.GetEcgMeasFreq();
        aItem.EcgChannelCount = aFile.GetEcgChannelCount();
        aItem.OneMillivoltValue = aFile.GetOneMillivoltValue();
        aItem.EcgLength =
            aItem.EcgMeasFreq > 0 ? CheckedCast<std::int32_t>(EcgSampleCount(aFile) / aItem.EcgMeasFreq) : 0;
        aItem.SpecifiedDuration = aFile.SpecifiedDuration();
        aItem.StartRecordTime = aFile.StartRecordTime();
        aItem.StartCode = aFile.StartCode();
        aItem.StopStatus = static_cast<std::uint8_t>(aFile.StopStatus());
        aItem.EcgLeadSystem = aFile.GetEcgLeadSystem();
        aItem.CableCode = aFile.GetCableCode();
        aItem.RecordId = aFile.RecordId() != 0 ? aFile.RecordId() : RandomRecordId();
        TPatientInfo& patient = aFile.PatientInfo();
        aItem.PatientName = patient.Name();
        aItem.PatientGender = patient.Gender() ? gMale : gFemale;
        aItem.PatientAddress = patient.Address();
        aItem.PatientHeight = patient.Height();
        aItem.PatientWeight = patient.Weight();
        aItem.PatientBirthDate = patient.BirthDate();
        aItem.PatientNote = patient.Note();
        aItem.Organization = patient.Organization();
        aItem.Doctor = patient.Doctor();
        aItem.RecorderModel = aFile.RecorderModel();
        aItem.RecorderSerialNo = aFile.RecorderSerialNo();
        aItem.ImgResourceName = aItem.RecorderModel;
        // Dots become underscores, so a model "A.B" gives the resource name "A_B".
        std::replace(aItem.ImgResourceName.begin(), aItem.ImgResourceName.end(), '.', '_');
        aItem.RecoderMemory = static_cast<std::int64_t>(
            Upper(aItem.RecorderModel) == "KV04100.70" ? cKV04MemoryBytes : cDefaultMemoryBytes);
    } catch (const std::exception&) {
        aItem.HasError = true;
    }
}

void TZarComReaderControl::SetInvInfo(TBsecRecordFile& aFile, const TInvInfo& aItem) {
    // Failures are only logged, and the copy is still kept.
    try {
        aFile.SetStartRecordTime(aItem.StartRecordTime);
        TPatientInfo& patient = aFile.PatientInfo();
        patient.SetName(aItem.PatientName);
        patient.SetGender(aItem.PatientGender == gMale);
        patient.SetAddress(aItem.PatientAddress);
        patient.SetHeight(aItem.PatientHeight);
        patient.SetWeight(aItem.PatientWeight);
        patient.SetBirthDate(aItem.PatientBirthDate);
        patient.SetNote(aItem.PatientNote);
        patient.SetOrganization(aItem.Organization);
        patient.SetDoctor(aItem.Doctor);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Writing the recording's patient failed: ") + e.what());
    }
}

void TZarComReaderControl::SaveInfo(TBsecRecordFile& aFile, const std::filesystem::path& aName) {
    TPatientInfo& patient = aFile.PatientInfo();
    std::ofstream out(aName, std::ios::binary | std::ios::trunc);
    // One tab-separated key and value per line, each line ending in CRLF.
    out << "Name\t" << patient.Name() << "\r\n"
        << "Birthdate\t" << DateToStr(patient.BirthDate()) << "\r\n"
        << "Sex\t" << (patient.Gender() ? "M" : "F") << "\r\n"
        << "Height\t" << patient.Height() << "\r\n"
        << "Weight\t" << patient.Weight() << "\r\n"
        << "Address\t" << patient.Address() << "\r\n"
        << "Doctor\t" << patient.Doctor() << "\r\n"
        << "MedicalInstitution\t" << patient.Organization() << "\r\n"
        << "Note\t" << patient.Note() << "\r\n";
    // The stream state is checked once after all writes, so any failed write throws here.
    if (!out) throw EFCreateError("Cannot create file \"" + aName.string() + "\"");
}

} // namespace kestrova
