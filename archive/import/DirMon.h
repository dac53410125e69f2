#pragma once
// The folder monitor: TDirMon watches one folder through inotify on a watch thread of its
// own and raises its events there; TDirMonList keeps one monitor per folder of a list,
// all with the same handlers. Subfolders are not watched.
//
// Events, each with full names (the folder, which always ends with a delimiter, and the
// entry's name): a created entry, or one moved in, raises OnCreated then OnChange; a
// deleted entry, or one moved out, OnDeleted then OnChange; a rename inside the folder
// OnRenamed then OnChange for the old and for the new name; a change of content
// OnModified alone; a lost queue (too many changes at once) OnChange with the folder
// alone (a rename cut in half by it raises nothing of its own). A handler's error is logged and the watch
// goes on.

#include "base/Errors.h"
#include "base/LockedHandler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {

// The monitor's errors carry the system's text for the failure.
class EDirMonError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

// What to watch. Each filter stands for the inotify events of InotifyMask: names of files
// (nfFILE_NAME) and of folders (nfDIR_NAME) appear, vanish or change; nfLAST_WRITE is a
// writer closing the file, so another program's file counts as written once it is closed.
enum TWatchFilter : std::uint32_t {
    nfFILE_NAME = 0x1,
    nfDIR_NAME = 0x2,
    nfATTRIBUTES = 0x4,
    nfSIZE = 0x8,
    nfLAST_WRITE = 0x10,
    nfLAST_ACCESS = 0x20,
    nfCREATION = 0x40,
    nfSECURITY = 0x100,
};
using TWatchFilters = std::uint32_t;

inline constexpr TWatchFilters cDefaultWatchFilters = nfFILE_NAME | nfDIR_NAME | nfLAST_WRITE | nfCREATION;

// The inotify event mask of a set of filters (0 for none).
std::uint32_t InotifyMask(TWatchFilters aFilters);

// Return values are not used by the monitor.
using TFileChangedEvent = std::function<bool(const std::string& aFileName)>;
using TFileRenamedEvent =
    std::function<bool(const std::string& aFromFileName, const std::string& aToFileName)>;

// Destruction stops the watch: the thread is woken through its eventfd and joined
// before anything it uses is freed. Start, Stop, SetPath, SetActive and destruction
// belong to the owner's thread, never to a handler (Stop raises EDirMonError there);
// handlers may be set at any time.
class TDirMon {
public:
    TDirMon();
    ~TDirMon();
    TDirMon(const TDirMon&) = delete;
    TDirMon& operator=(const TDirMon&) = delete;

    const std::string& Path() const { return fPath; }
    // Stores the folder with a trailing delimiter; an active monitor restarts on it.
    void SetPath(const std::string& aPath);
    bool Active() const { return fActive; }
    void SetActive(bool aValue);
    TWatchFilters WatchFilters() const { return fWatchFilters; }
    void SetWatchFilters(TWatchFilters aValue) { fWatchFilters = aValue; }

    // Nothing when active already, when no filter is set or the folder does not exist
    // (the monitor stays inactive). EDirMonError with the system's text when the folder
    // cannot be watched.
    void Start();
    void Stop();

    void SetOnChange(TFileChangedEvent aHandler) { fOnChange.Set(std::move(aHandler)); }
    void SetOnCreated(TFileChangedEvent aHandler) { fOnCreated.Set(std::move(aHandler)); }
    void SetOnDeleted(TFileChangedEvent aHandler) { fOnDeleted.Set(std::move(aHandler)); }
    void SetOnModified(TFileChangedEvent aHandler) { fOnModified.Set(std::move(aHandler)); }
    void SetOnRenamed(TFileRenamedEvent aHandler) { fOnRenamed.Set(std::move(aHandler)); }

private:
    void Execute();
    // Handles the events of one read; false when the watch has ended (folder gone).
    bool HandleEvents(const char* aBuffer, std::size_t aLength);
    // A rename's old half with no new half after it: the entry moved out.
    void FlushRenamedFrom();

    void cmdChange(const std::string& aFileName);
    void cmdCreated(const std::string& aFileName);
    void cmdDeleted(const std::string& aFileName);
    void cmdModified(const std::string& aFileName);
    void cmdRenamed(const std::string& aFromFileName, const std::string& aToFileName);

    std::string fPath;
    TWatchFilters fWatchFilters = cDefaultWatchFilters;
    std::uint32_t fNotifyFilter = 0;
    bool fActive = false;
    int fInotify = -1;
    int fStopEvent = -1;
    std::thread fWatchThread;
    std::atomic<bool> fStopping{false}; // set before the thread is woken for stop
    // Used on the watch thread only: the old half of a rename, waiting for its new half.
    std::uint32_t fRenameCookie = 0;
    std::string fRenamedFrom;
    bool fRenamePending = false;

    TLockedHandler<bool(const std::string&)> fOnChange;
    TLockedHandler<bool(const std::string&)> fOnCreated;
    TLockedHandler<bool(const std::string&)> fOnDeleted;
    TLockedHandler<bool(const std::string&)> fOnModified;
    TLockedHandler<bool(const std::string&, const std::string&)> fOnRenamed;
};

// Owns its monitors; destruction stops and frees every one of them.
class TDirMonList {
public:
    TDirMonList() = default;
    ~TDirMonList() = default;
    TDirMonList(const TDirMonList&) = delete;
    TDirMonList& operator=(const TDirMonList&) = delete;

    void Clear();
    // One monitor per folder in order, a folder listed again (with or without its trailing
    // delimiter) only once; each gets the handlers before it starts. A folder that cannot be
    // watched raises EDirMonError, and the folders after it are not watched.
    void SetPathList(const std::vector<std::string>& aPathList);
    const std::vector<std::string>& PathList() const { return fPathList; }
    int Count() const { return static_cast<int>(fList.size()); }
    TDirMon& Item(int aIndex) const { return *fList.at(static_cast<std::size_t>(aIndex)); }

    bool Active() const { return fActive; }
    void SetActive(bool aValue);

    void SetOnChange(TFileChangedEvent aHandler);
    void SetOnCreated(TFileChangedEvent aHandler);
    void SetOnDeleted(TFileChangedEvent aHandler);
    void SetOnModified(TFileChangedEvent aHandler);
    void SetOnRenamed(TFileRenamedEvent aHandler);

private:
    // Keeps the handler for monitors made later and gives it to every monitor now.
    template <class THandler>
    void SetEverywhere(THandler& aKept, THandler aHandler, void (TDirMon::*aSetter)(THandler));

    std::vector<std::unique_ptr<TDirMon>> fList;
    bool fActive = false;
    std::vector<std::string> fPathList;
    TFileChangedEvent fOnChange;
    TFileChangedEvent fOnCreated;
    TFileChangedEvent fOnDeleted;
    TFileChangedEvent fOnModified;
    TFileRenamedEvent fOnRenamed;
};

// The folder with exactly one trailing delimiter ("/" stays "/").
std::string IncludeTrailingPathDelimiter(const std::string& aPath);

} // namespace kestrova
