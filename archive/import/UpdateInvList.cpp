/*
 * Scans archive folders for recordings and delivery receipts on a worker thread, and converts
 * chosen recordings to Holter data files on another. TUpdateInvListThread first runs a record
 * pass: it lists ".zar" files, imports each new or resized one through ProcHeaderFile, and drops
 * rows of vanished files. A receipt pass then renames each ".smsg" file and applies its JSON to
 * the database. TProcessInvThread feeds its items to one converter and reports per-item results.
 * Both threads reach the main thread only through calls posted by their TCallGuard, and their
 * destructors terminate, join and cancel, in that order.
 */
#include "archive/import/UpdateInvList.h"

#include "archive/ArchiveClientDB.h"
#include "archive/Iso8601.h"
#include "archive/import/ArchiveImporter.h"
#include "base/Debug.h"
#include "base/FileStream.h"
#include "base/TextCodec.h"
#include "platform/vadazo/VadAzo.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

// std::tolower gets an unsigned char value, so bytes above 127 are never passed as negative
// numbers.
std::string LowerAscii(std::string aText) {
    std::transform(aText.begin(), aText.end(), aText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return aText;
}

// The extension of a name: from its last dot on, "" when it has none.
std::string ExtensionOf(const std::string& aName) {
    // A dot before the last slash belongs to a folder name: "/a.b/file" has no extension.
    const auto slash = aName.find_last_of('/');
    const auto dot = aName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return aName.substr(dot);
}

// The receipt's name once processed: an r after the dot of its extension.
std::string ProcessedReceiptName(const std::string& aFileName) {
    const std::string ext = ExtensionOf(aFileName);
    // Example: "x/r1.smsg" becomes "x/r1.rsmsg"; "x/r1" becomes "x/r1r".
    if (ext.empty()) return aFileName + "r";
    return aFileName.substr(0, aFileName.size() - ext.size()) + ".r" + ext.substr(1);
}

[[noreturn]] void RaiseReadError(const std::string& aFileName, int aError) {
    throw EStreamError("Cannot read file \"" + aFileName + "\". " + std::strerror(aError));
}

// Up to cMaxReceiptBytes + 1 bytes of the file (more shows it is too large); nothing
// when the file is gone.
std::optional<std::string> ReadReceipt(const std::string& aFileName) {
    const int fd = ::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOENT means another scan or program took the receipt first; any other open failure
        // raises.
        if (errno == ENOENT) return std::nullopt;
        RaiseReadError(aFileName, errno);
    }
    std::string data;
    // One byte past the limit is read so that a file exactly at the limit and a larger one end
    // with different sizes.
    data.resize(static_cast<std::size_t>(cMaxReceiptBytes) + 1);
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        // A read broken by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which may change it.
            const int error = errno;
            ::close(fd);
            RaiseReadError(aFileName, error);
        }
        // End of file: a shorter file simply returns fewer bytes.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return data;
}

std::optional<std::uint64_t> RecordNumberOf(const QJsonValue& aValue) {
    const QVariant v = aValue.toVariant();
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Negative numbers are refused; a string must parse as a base-10 unsigned number, so "123"
        // gives 123 and "12a" gives nothing.
        if (v.toLongLong() < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v.toLongLong());
    case QMetaType::ULongLong:
        return v.toULongLong();
    case QMetaType::QString: {
        bool ok = false;
        const std::uint64_t n = v.toString().toULongLong(&ok, 10);
        if (ok) return n;
        return std::nullopt;
    }
    default:
        return std::nullopt; // fractions, or numbers past 64 bits that JSON kept as doubles
    }
}

bool ApplyReceipt(const std::string& aText) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(aText), &error);
    // Text that is not JSON, or JSON that is not an object, gives false.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject obj = doc.object();
    const QJsonValue msgNo = obj.value("msg_no");
    const QJsonValue time = obj.value("time");
    const auto recordNo = RecordNumberOf(obj.value("record_no"));
    // msg_no and time must be JSON strings; record_no may be a number or a decimal string.
    if (!msgNo.isString() || !time.isString() || !recordNo) return false;
    // The text is UTC whether or not it ends with "Z".
    const TDateTime utc = Iso8601ToDateTime(time.toString().toStdString());
    // A zero result is taken as a time that did not parse.
    if (utc == 0) return false;
    // The delivery time is stored in local time; the database call's result is the receipt's
    // result.
    return ArchiveClientDB()->UpdateMessageReceived(msgNo.toString().toStdString(), UtcToLocalDateTime(utc),
                                                    *recordNo);
}

void ListFolder(const std::string& aFolder, std::vector<std::string>& aList, const std::string& aFilter,
                bool aAddFolders, bool aRecursive) {
    DIR* dir = ::opendir(aFolder.c_str());
    // An unreadable folder adds nothing and raises nothing.
    if (dir == nullptr) return;
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // aFolder must already end with '/', since names are appended to it directly.
        const std::string full = aFolder + name;
        // A link to a folder is no folder here (DT_LNK, or lstat where the type is not told).
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder) {
            subfolders.push_back(name);
            continue;
        }
        const std::string ext = LowerAscii(ExtensionOf(name));
        // The filter is a substring of the lower-cased extension, while the filter itself is not
        // lower-cased: ".smsg" takes "a.SMSG" but not the processed "a.rsmsg".
        if (!ext.empty() && !aFilter.empty() && ext.find(aFilter) != std::string::npos) aList.push_back(full);
    }
    ::closedir(dir);
    // Subfolders are walked only after closedir, so one directory handle is open at a time however
    // deep the tree goes.
    for (const std::string& name : subfolders) {
        // Nested calls never add folders, so only this level's subfolders are appended, each after
        // its own files.
        if (aRecursive) ListFolder(aFolder + name + "/", aList, aFilter, false, true);
        if (aAddFolders) aList.push_back(aFolder + name);
    }
}

// Sorted as the user reads names (case ignored), each name once; names that differ
// only in case are different files here and both stay.
void SortFileNames(std::vector<std::string>& aList) {
    struct TKeyed {
        QString Key;
        std::string Name;
    };
    // Each name is converted to QString once instead of on every comparison.
    std::vector<TKeyed> keyed;
    keyed.reserve(aList.size());
    for (std::string& name : aList)
        keyed.push_back({QString::fromStdString(name), std::move(name)});
    std::sort(keyed.begin(), keyed.end(), [](const TKeyed& a, const TKeyed& b) {
        const int c = a.Key.compare(b.Key, Qt::CaseInsensitive);
        // Names that are equal ignoring case fall back to byte order, which puts exact duplicates
        // side by side for the loop below: "B", "a", "A" sorts to "A", "a", "B".
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
    aList.clear();
    for (TKeyed& k : keyed)
        if (aList.empty() || aList.back() != k.Name) aList.push_back(std::move(k.Name));
}

} // namespace

std::string GetInvName(std::uint64_t aRecordNo) {
    char text[16];
    // Only the low 32 bits are formatted: 0x1'0000'002A gives "0000002A.hds"; the 12 characters
    // plus the terminator fit the buffer.
    std::snprintf(text, sizeof text, "%08X.hds", static_cast<unsigned>(aRecordNo & 0xFFFF'FFFFU));
    return text;
}

bool IsRecPresent(const std::string& aDataPath, std::uint64_t aRecordNo) {
    std::error_code ec;
    // With the error_code overload, a failing check gives false instead of throwing.
    return fs::exists(fs::path(aDataPath) / GetInvName(aRecordNo), ec);
}

void FileList(const std::string& aFolder, std::vector<std::string>& aList, const std::string& aFilter,
              bool aAddFolders, bool aRecursive) {
    // The folder itself comes before its contents.
    if (aAddFolders) aList.push_back(aFolder);
    ListFolder(aFolder, aList, aFilter, aAddFolders, aRecursive);
}

bool FileInUse(const std::string& aFileName) {
    return FileWriteLocked(aFileName);
}

std::string ExampleRecordingPath() {
    std::error_code ec;
    // The program's own path, read through the /proc link of the running process; any failure
    // yields an empty path, which RecordPass leaves out.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (program.parent_path() / "Example" / "sample_rec.zar").string();
}

// --- TUpdateInvListThread ----------------------------------------------------------

TUpdateInvListThread::TUpdateInvListThread(std::vector<std::string> aPathList, std::string aDataPath,
                                           IMainThreadDispatcher& aDispatcher)
    : fPathList(std::move(aPathList)), fDataPath(std::move(aDataPath)),
      fExampleRecording(ExampleRecordingPath()), fGuard(aDispatcher) {}

TUpdateInvListThread::~TUpdateInvListThread() {
    // Terminate only sets the flag, which the passes check between files, so the join waits at
    // most for the current file. Cancel comes last, so calls queued before the join are dropped
    // instead of running on a freed object.
    Terminate();
    WaitFor();
    fGuard.Cancel();
}

void TUpdateInvListThread::Start() {
    // A started thread stays joinable until joined, even once finished, so a second Start does
    // nothing.
    if (fThread.joinable()) return;
    fWorking = true;
    fThread = std::thread(&TUpdateInvListThread::Execute, this);
}

void TUpdateInvListThread::WaitFor() {
    // On the worker thread itself the join is skipped; joining from there would throw.
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

void TUpdateInvListThread::QueueProgress(TProgressEventMode aMode, std::int32_t aValue) {
    if (!fOnProgress) return;
    // The handler is captured by copy, so the posted call reads no field of this object; the
    // cancel flag it sets is dropped.
    fGuard.Post([handler = fOnProgress, aMode, aValue] {
        bool cancel = false;
        handler(aMode, aValue, cancel);
    });
}

void TUpdateInvListThread::Execute() {
    try {
        // The receipt pass runs only if the record pass did not throw.
        RecordPass();
        ReceiptPass();
    } catch (const std::exception& e) {
        DebugMsg(std::string("Folder scan: ") + e.what());
    }
    // The handler is copied: it may free this object.
    if (fOnEnd) fGuard.Post([this, handler = fOnEnd] { handler(*this); });
    fWorking = false;
}

std::vector<std::string> TUpdateInvListThread::ListFiles(const std::string& aFilter) const {
    std::vector<std::string> files;
    for (const std::string& folder : fPathList) {
        // Terminate is checked between folders, not inside one folder's listing.
        if (fTerminated) break;
        std::string path = folder;
        // FileList appends names directly, so every folder gets a '/' at the end.
        if (path.empty() || path.back() != '/') path += '/';
        FileList(path, files, aFilter, false, true);
    }
    return files;
}

void TUpdateInvListThread::RecordPass() {
    QueueProgress(pmStart, 0);
    std::vector<std::string> files = ListFiles(".zar");
    // Added before the sort, so the duplicate removal also drops it when a scanned folder lists it
    // under the same path.
    if (!fExampleRecording.empty()) files.push_back(fExampleRecording);
    SortFileNames(files);
    StartImportToDB();
    try {
        // One query instead of one per file. A file a folder watch imports meanwhile is
        // read again and then found known by its record number.
        const auto imported = ImportedFileSizes();
        const auto count = static_cast<std::int64_t>(files.size());
        for (std::int64_t i = 0; i < count; ++i) {
            if (fTerminated) break;
            const std::string& file = files[static_cast<std::size_t>(i)];
            try {
                const auto known = imported.find(file);
                // A file is read when it has no row yet or its size differs from the stored one.
                if (known == imported.end() || FileSizeDiffers(file, known->second))
                    ProcHeaderFile(file, fDataPath);
            } catch (const std::exception& e) {
                DebugMsg(std::string("Error CheckFile ") + e.what());
            }
            if (fTerminated) break;
            // Reported after each file, so four files give 0, 25, 50 and 75 before pmEnd.
            QueueProgress(pmProgress, static_cast<std::int32_t>(i * 100 / count));
        }
        // Only once every file was read: a renamed recording has found its row by its
        // record number before rows of vanished files go.
        if (!fTerminated) CheckDBFilesExist(fPathList);
    } catch (...) {
        // Start and end of the import, and the pmEnd report, stay paired even when an error leaves
        // the pass; the rethrown error is then logged by Execute.
        EndImportToDB();
        QueueProgress(pmEnd, 0);
        throw;
    }
    EndImportToDB();
    QueueProgress(pmEnd, 0);
}

void TUpdateInvListThread::ReceiptPass() {
    QueueProgress(pmStart, 0);
    std::vector<std::string> files = ListFiles(".smsg");
    SortFileNames(files);
    // A stopped record pass may not have reached renamed recordings.
    if (!fTerminated) CheckDBFilesExist(fPathList);
    StartImportToDB();
    const auto count = static_cast<std::int64_t>(files.size());
    for (std::int64_t i = 0; i < count; ++i) {
        if (fTerminated) break;
        const std::string& file = files[static_cast<std::size_t>(i)];
        // One unreadable receipt must not end the pass.
        try {
            ProcMsgFile(file);
        } catch (const std::exception& e) {
            DebugMsg("Receipt " + file + ": " + e.what());
        }
        if (fTerminated) break;
        // Same scale as the record pass: the percentage of receipts done before this one.
        QueueProgress(pmProgress, static_cast<std::int32_t>(i * 100 / count));
    }
    EndImportToDB();
    QueueProgress(pmEnd, 0);
}

bool TUpdateInvListThread::ProcMsgFile(const std::string& aFileName) {
    // Read before the rename, so the text is taken from the file as it was found.
    const auto data = ReadReceipt(aFileName);
    if (!data) return false;
    // Renaming without replacing is the claim on the receipt: if another scan renamed it first,
    // ENOENT ends this call with false. Any other rename error is logged and the receipt is still
    // applied under its old name.
    const int error = RenameNoReplace(aFileName, ProcessedReceiptName(aFileName));
    if (error == ENOENT) return false;
    if (error != 0) DebugMsg("Receipt " + aFileName + " keeps its name: " + std::strerror(error));
    // An oversized receipt has already been renamed here, so once renamed it is no longer listed
    // and never read again.
    if (data->size() > static_cast<std::size_t>(cMaxReceiptBytes)) return false;
    try {
        const ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
        const auto text = DecodeBomText(bytes);
        // Without a byte-order mark, the bytes are taken as Windows-1251 and converted to UTF-8.
        return ApplyReceipt(text ? *text : AnsiToUtf8(*data));
    } catch (const std::exception& e) {
        DebugMsg("Receipt " + aFileName + ": " + e.what());
        return false;
    }
}

int TUpdateInvListThread::ProcHeaderFile(const std::string& aFileName, const std::string& aDataPath) {
    try {
        std::error_code ec;
        // Anything other than an existing regular file with a ".zar" extension, in any letter
        // case, gives 0.
        if (!fs::is_regular_file(aFileName, ec) || LowerAscii(ExtensionOf(aFileName)) != ".zar") return 0;
        // A recording still being written is taken by a later scan.
        if (FileInUse(aFileName)) {
            DebugMsg("<<< in use " + aFileName);
            return 0;
        }
        const std::u16string name = Utf8ToUtf16(aFileName);
        // The companion library takes UTF-16 names; a handle of 0 is a failed open.
        const std::int32_t handle = OpenZarFile(name.c_str());
        if (handle == 0) return 0;
        Bytes rec(TFileInfoRec::cSize, 0);
        // The header is copied into a buffer of the record's fixed size, and the file is closed
        // before the header is decoded.
        GetFileInfo(handle, rec.data(), static_cast<std::int32_t>(rec.size()));
        CloseZarFile(handle);
        const TFileInfo info(DecodeRecord<TFileInfoRec>(rec));
        // Whether the Holter data file already exists is passed along with the row.
        return ImportRecordToDB(aFileName, info, IsRecPresent(aDataPath, info.RecordId()));
    } catch (const std::exception& e) {
        DebugMsg("<<< " + aFileName + ": " + e.what());
        return 0;
    }
}

// --- TProcessInvThread -------------------------------------------------------------

TProcessInvThread::TProcessInvThread(std::unique_ptr<TkvZarConverter> aConverter, std::string aDataPath,
                                     std::vector<TFileItem> aFileList, IMainThreadDispatcher& aDispatcher)
    : fConverter(std::move(aConverter)), fFileList(std::move(aFileList)), fDataPath(std::move(aDataPath)),
      fGuard(aDispatcher) {}

TProcessInvThread::~TProcessInvThread() {
    // Same order as the scan thread: stop, join, then drop the queued calls that capture this
    // object.
    Terminate();
    WaitFor();
    fGuard.Cancel();
}

void TProcessInvThread::Start() {
    if (fThread.joinable()) return;
    fThread = std::thread(&TProcessInvThread::Execute, this);
}

void TProcessInvThread::WaitFor() {
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

void TProcessInvThread::HProgress(TProgressEventMode, std::int32_t aValue, bool& aCanceled) {
    // Runs on the worker thread, called by the converter while it works on one file.
    const auto count = static_cast<std::int64_t>(fFileList.size());
    if (count > 0 && fOnProcessUpdate) {
        // Finished files count 100 each, and the current file's own percentage is added: file
        // index 2 of 4 at 50 gives (200 + 50) / 4 = 62.
        const auto percent = static_cast<std::int32_t>((std::int64_t{fFileIndex} * 100 + aValue) / count);
        fGuard.Post([this, percent] { fOnProcessUpdate(*this, percent); });
    }
    // After Terminate, this tells the converter to stop the current file.
    aCanceled = fTerminated;
}

void TProcessInvThread::Execute() {
    if (fConverter) {
        fConverter->SetOnProgress([this](TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled) {
            HProgress(aMode, aValue, aCanceled);
        });
        fFileIndex = 0;
        // Only the file name, record number and row are read here; Loaded belongs to the
        // main thread.
        for (std::size_t i = 0; i < fFileList.size() && !fTerminated; ++i) {
            // Copied to locals before the conversion; the posted call below is the only writer of
            // Loaded.
            const std::string fileName = fFileList[i].FileName;
            const std::uint64_t recordNo = fFileList[i].RecordNo;
            const std::int32_t index = fFileList[i].ItemIdex;
            try {
                fConverter->Convert2HDS(fileName, fs::path(fDataPath) / GetInvName(recordNo));
                // Loaded is read back from the disk rather than from Convert2HDS, so a conversion
                // that wrote nothing reports false.
                const bool loaded = IsRecPresent(fDataPath, recordNo);
                // The item is addressed by i and changed on the main thread, so the worker never
                // writes items the main thread may be reading through FileList.
                fGuard.Post([this, i, index, loaded] {
                    fFileList[i].Loaded = loaded;
                    if (fOnUpateItem) fOnUpateItem(*this, index);
                });
            } catch (const std::exception& e) {
                DebugMsg("Convert2HDS " + fileName + ": " + e.what());
            }
            // Counted for failed files too, so the batch percentage keeps moving.
            ++fFileIndex;
        }
        // The converter is freed on the worker thread as soon as the batch ends.
        fConverter.reset();
    }
    // The handler is copied: it may free this object.
    if (fOnTerminate) fGuard.Post([this, handler = fOnTerminate] { handler(*this); });
}

} // namespace kestrova
