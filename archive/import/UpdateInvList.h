#pragma once
// The folder scan and what it shares with the archive window: the list row TFileItem,
// the Holter data file names, the folder listing, one recording's header import, one
// delivery receipt, the scan thread and the batch conversion thread.
//
// A delivery receipt (".smsg") is one JSON object from the party that received a
// conclusion: "msg_no" (text, the message's number), "record_no" (the recording's record
// number) and "time" (the delivery, ISO 8601 in UTC). A byte-order mark selects UTF-8 or
// UTF-16, otherwise the text is Windows-1251. Once read, the file is renamed to ".rsmsg".

#include "base/DateTime.h"
#include "base/MainThread.h"
#include "base/NotifyEvent.h"
#include "base/Progress.h"
#include "convert/KV2ZarConverter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {

// One row of the archive list.
class TFileItem {
public:
    std::string FileName; // full path of the recording
    std::string Name;     // patient
    std::string Organization;
    std::string DoctorName;
    std::int32_t CableCode = 0;
    std::int32_t StartCode = 0;
    std::string RecorderModel;
    std::string RecorderNo;
    std::int32_t ItemIdex = 0; // row of the list view
    std::uint64_t RecordNo = 0;
    std::uint32_t RecordId = 0;
    TDateTime StartRecordTime = 0;
    std::int32_t EcgLength = 0; // seconds
    bool Loaded = false;        // its Holter data file exists
    bool HasError = false;
    bool New = false;
    bool HasMessage = false;
    bool Draft = false;
    std::string MessageText;
    std::int32_t Priority = 0;
    bool Important = false;
    TDateTime ReceivedTime = 0;
    TDateTime SentTime = 0;
};

// Receipts larger than this are not read (they are renamed and ignored).
inline constexpr std::int64_t cMaxReceiptBytes = 64 * 1024;

// "XXXXXXXX.hds": the low 32 bits of the record number in upper-case hexadecimal.
std::string GetInvName(std::uint64_t aRecordNo);
// Whether the data folder holds the recording's Holter data file.
bool IsRecPresent(const std::string& aDataPath, std::uint64_t aRecordNo);

// Appends the entries of aFolder (which ends with a delimiter) to aList: with
// aAddFolders the folder itself first and then each subfolder as folder + name; every
// file whose extension, lower-cased, contains aFilter (an empty filter takes none);
// with aRecursive the files of subfolders at any depth. Links to folders are not
// followed, so a loop of links ends; a folder that cannot be read adds nothing.
void FileList(const std::string& aFolder, std::vector<std::string>& aList, const std::string& aFilter,
              bool aAddFolders, bool aRecursive);

// True while a writer holds the recording open (its advisory lock): it is not complete.
bool FileInUse(const std::string& aFileName);

// The example recording that comes with the program: "Example/sample_rec.zar" in the
// program's folder.
std::string ExampleRecordingPath();

// The folder scan. Runs once per Start: the record pass imports every recording of the
// folders (and the example recording) not yet in the database, then the receipt pass
// processes every receipt. Progress and the end are queued to the main thread.
// Destruction terminates a running scan and joins it, then drops what is still queued.
class TUpdateInvListThread {
public:
    using TOnEnd = TNotifyEvent<TUpdateInvListThread>;

    // The folder list is copied: it cannot change under a running scan.
    TUpdateInvListThread(std::vector<std::string> aPathList, std::string aDataPath,
                         IMainThreadDispatcher& aDispatcher);
    ~TUpdateInvListThread();
    TUpdateInvListThread(const TUpdateInvListThread&) = delete;
    TUpdateInvListThread& operator=(const TUpdateInvListThread&) = delete;

    // Set before Start.
    void SetOnEnd(TOnEnd aHandler) { fOnEnd = std::move(aHandler); }
    // The cancel flag is ignored: only Terminate stops a scan.
    void SetOnProgress(TOnProgress aHandler) { fOnProgress = std::move(aHandler); }
    void SetExampleRecording(std::string aFileName) { fExampleRecording = std::move(aFileName); }

    // Once only.
    void Start();
    void Terminate() { fTerminated = true; }
    bool Terminated() const { return fTerminated; }
    void WaitFor();
    // True from Start until the end is queued.
    bool Working() const { return fWorking; }

    // One receipt: true when it marked a message delivered. A receipt that is gone, or
    // is renamed first by another thread or program, was taken by it: false. A file that
    // is there but cannot be read raises EStreamError and keeps its name; content that
    // is not a valid receipt gives false.
    static bool ProcMsgFile(const std::string& aFileName);
    // One recording's header through the companion library, imported: ImportRecordToDB's
    // result, or 0 when nothing was read (not a ".zar", not there, being written, not a
    // recording, a database error); failures go to the debug output.
    static int ProcHeaderFile(const std::string& aFileName, const std::string& aDataPath);

private:
    void Execute();
    void RecordPass();
    void ReceiptPass();
    std::vector<std::string> ListFiles(const std::string& aFilter) const;
    void QueueProgress(TProgressEventMode aMode, std::int32_t aValue);

    std::vector<std::string> fPathList;
    std::string fDataPath;
    std::string fExampleRecording;
    TOnEnd fOnEnd;
    TOnProgress fOnProgress;
    std::atomic<bool> fTerminated{false};
    std::atomic<bool> fWorking{false};
    TCallGuard fGuard;
    std::thread fThread;
};

// The batch conversion of recordings into Holter data files in the data folder, one
// after another, with one converter for the whole batch (the thread owns it and frees it
// when done). The thread works on its own copy of the items; each item's Loaded is
// updated on the main thread, just before OnUpateItem reports it. A failed conversion
// is logged and the next item follows. Destruction terminates a running conversion
// (the converter is cancelled at its next progress report), joins the thread and drops
// what is still queued.
class TProcessInvThread {
public:
    using TProcessUpdate = std::function<void(TProcessInvThread& aSender, std::int32_t aProcess)>;
    // aIndex: the item's ItemIdex.
    using TUpateItem = std::function<void(TProcessInvThread& aSender, std::int32_t aIndex)>;
    using TOnTerminate = TNotifyEvent<TProcessInvThread>;

    TProcessInvThread(std::unique_ptr<TkvZarConverter> aConverter, std::string aDataPath,
                      std::vector<TFileItem> aFileList, IMainThreadDispatcher& aDispatcher);
    ~TProcessInvThread();
    TProcessInvThread(const TProcessInvThread&) = delete;
    TProcessInvThread& operator=(const TProcessInvThread&) = delete;

    // Set before Start; all are raised on the main thread.
    void SetOnProcessUpdate(TProcessUpdate aHandler) { fOnProcessUpdate = std::move(aHandler); }
    void SetOnUpateItem(TUpateItem aHandler) { fOnUpateItem = std::move(aHandler); }
    void SetOnTerminate(TOnTerminate aHandler) { fOnTerminate = std::move(aHandler); }

    // Once only.
    void Start();
    void Terminate() { fTerminated = true; }
    bool Terminated() const { return fTerminated; }
    void WaitFor();
    // The items as the main thread last heard of them.
    const std::vector<TFileItem>& FileList() const { return fFileList; }

private:
    void Execute();
    // The converter's progress: the whole batch's percentage, and cancel once terminated.
    void HProgress(TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled);

    std::unique_ptr<TkvZarConverter> fConverter;
    std::vector<TFileItem> fFileList;
    std::string fDataPath;
    TProcessUpdate fOnProcessUpdate;
    std::atomic<std::int32_t> fFileIndex{0};
    TUpateItem fOnUpateItem;
    TOnTerminate fOnTerminate;
    std::atomic<bool> fTerminated{false};
    TCallGuard fGuard;
    std::thread fThread;
};

} // namespace kestrova
