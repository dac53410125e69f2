/*
 * Watches one folder with inotify on a thread per TDirMon and turns the kernel's events into the
 * handler calls the header describes; TDirMonList hands one set of handlers to a monitor per
 * listed folder. Start opens a nonblocking inotify descriptor and an eventfd, then runs Execute,
 * which polls both: the eventfd only ends the loop, while inotify data is read in chunks of up to
 * 64 KiB and passed to HandleEvents. The owner's thread stops the watch through fStopping and the
 * eventfd, and closes the descriptors only after the join. A rename's old half waits in
 * fRenamePending and fRenamedFrom until the next event or a poll timeout shows whether it was a
 * rename or a move out.
 */
#include "archive/import/DirMon.h"

#include "base/Debug.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

namespace kestrova {

namespace {

// File and folder name filters share these events; HandleEvents tells them apart by IN_ISDIR.
constexpr std::uint32_t cNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The old half of a rename left at the end of a read waits this long for its new half;
// the kernel queues both halves together, so this is only ever a read boundary.
constexpr int cRenamePairWaitMs = 20;
constexpr std::size_t cReadBufferBytes = 64 * 1024;

std::string SystemText(int aError) {
    return std::system_category().message(aError);
}

void CloseHandle(int& aFd) {
    if (aFd >= 0) ::close(aFd);
    aFd = -1;
}

} // namespace

// Overlaps are harmless because masks are OR-ed: nfATTRIBUTES and nfSECURITY both give IN_ATTRIB,
// and IN_CREATE is part of cNameEvents; cDefaultWatchFilters gives the four name events plus
// IN_CLOSE_WRITE, and filter bits with no mapping add nothing.
std::uint32_t InotifyMask(TWatchFilters aFilters) {
    struct TMapping {
        TWatchFilter Filter;
        std::uint32_t Mask;
    };
    static constexpr TMapping cMappings[] = {
        {nfFILE_NAME, cNameEvents}, {nfDIR_NAME, cNameEvents},      {nfATTRIBUTES, IN_ATTRIB},
        {nfSIZE, IN_MODIFY},        {nfLAST_WRITE, IN_CLOSE_WRITE}, {nfLAST_ACCESS, IN_ACCESS},
        {nfCREATION, IN_CREATE},    {nfSECURITY, IN_ATTRIB},
    };
    std::uint32_t mask = 0;
    for (const TMapping& m : cMappings)
        if ((aFilters & m.Filter) != 0) mask |= m.Mask;
    return mask;
}

std::string IncludeTrailingPathDelimiter(const std::string& aPath) {
    std::string path = aPath;
    // Trailing slashes are stripped down to one character, so "/data//" becomes "/data/", "///"
    // becomes "/", and "" stays "".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!path.empty() && path != "/") path += '/';
    return path;
}

// --- TDirMon ------------------------------------------------------------------

TDirMon::TDirMon() = default;

TDirMon::~TDirMon() {
    Stop();
}

void TDirMon::SetPath(const std::string& aPath) {
    fPath = IncludeTrailingPathDelimiter(aPath);
    // If the restart's Start throws or finds no folder, the monitor is left inactive, because Stop
    // has already cleared fActive.
    if (fActive) {
        Stop();
        Start();
    }
}

void TDirMon::SetActive(bool aValue) {
    if (aValue) {
        Start();
    } else {
        Stop();
    }
}

void TDirMon::Start() {
    if (fActive) return;
    // Computed on each Start, so SetWatchFilters takes effect only at the next start.
    fNotifyFilter = InotifyMask(fWatchFilters);
    if (fNotifyFilter == 0 || fPath.empty()) return;
    // A folder that is not there is simply not watched; any other failure to reach it is
    // left to the watch to report.
    std::error_code ec;
    // Other errors, such as a denied permission, fall through so that inotify_add_watch raises
    // with the system's text.
    if (!std::filesystem::exists(fPath, ec) &&
        (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory))
        return;
    fInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fInotify < 0) throw EDirMonError(SystemText(errno));
    // IN_ONLYDIR makes a path that names a file fail here; each failure closes what was already
    // opened, leaving both descriptors at -1 and the monitor inactive.
    if (::inotify_add_watch(fInotify, fPath.c_str(), fNotifyFilter | IN_ONLYDIR) < 0) {
        const int error = errno;
        CloseHandle(fInotify);
        throw EDirMonError(SystemText(error));
    }
    fStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fStopEvent < 0) {
        const int error = errno;
        CloseHandle(fInotify);
        throw EDirMonError(SystemText(error));
    }
    // Reset before the thread starts, so no half rename from an earlier run survives.
    fRenamePending = false;
    fStopping = false;
    fWatchThread = std::thread(&TDirMon::Execute, this);
    fActive = true;
}

void TDirMon::Stop() {
    if (!fActive) return;
    // A handler calling Stop on the watch thread would otherwise join its own thread.
    if (std::this_thread::get_id() == fWatchThread.get_id())
        throw EDirMonError("A folder monitor cannot be stopped by its own handler");
    // Set before the wake-up so that HandleEvents quits at its next event, not only after the
    // whole buffer.
    fStopping = true;
    const std::uint64_t one = 1;
    // A full counter still wakes the thread; nothing else can fail here.
    [[maybe_unused]] const auto written = ::write(fStopEvent, &one, sizeof one);
    fWatchThread.join();
    // Closed only after the join, so the thread never polls or reads a closed descriptor.
    CloseHandle(fInotify);
    CloseHandle(fStopEvent);
    fActive = false;
}

void TDirMon::Execute() {
    std::array<pollfd, 2> fds{pollfd{fInotify, POLLIN, 0}, pollfd{fStopEvent, POLLIN, 0}};
    std::vector<char> buffer(cReadBufferBytes);
    for (;;) {
        // Waits without a timeout unless a rename's old half is pending.
        const int ready = ::poll(fds.data(), fds.size(), fRenamePending ? cRenamePairWaitMs : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            DebugMsg("Folder monitor " + fPath + ": " + SystemText(errno));
            break;
        }
        // The stop event is checked first, so a stop wins over queued changes, which are then
        // dropped.
        if (fds[1].revents != 0) break;
        if (ready == 0) {
            FlushRenamedFrom();
            continue;
        }
        // The descriptor is nonblocking, so EAGAIN just goes back to poll.
        const ssize_t n = ::read(fInotify, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            DebugMsg("Folder monitor " + fPath + ": " + SystemText(errno));
            break;
        }
        if (!HandleEvents(buffer.data(), static_cast<std::size_t>(n))) break;
    }
    // An old half still pending at stop is dropped without an OnDeleted.
    fRenamePending = false;
}

bool TDirMon::HandleEvents(const char* aBuffer, std::size_t aLength) {
    std::size_t pos = 0;
    while (pos + sizeof(inotify_event) <= aLength) {
        if (fStopping) return false;
        inotify_event ev{};
        // Copied out because the char buffer gives no alignment for inotify_event.
        std::memcpy(&ev, aBuffer + pos, sizeof ev);
        const char* namePtr = aBuffer + pos + sizeof ev;
        pos += sizeof ev + ev.len;
        // An event whose name would run past the read ends parsing of this buffer.
        if (pos > aLength) break;
        if ((ev.mask & IN_Q_OVERFLOW) != 0) {
            // Changes were lost: the whole folder may have changed. A rename's old half
            // may have lost its new half here; it is no move out, and the folder's report
            // finds the file under its new name.
            fRenamePending = false;
            cmdChange(fPath);
            continue;
        }
        if ((ev.mask & IN_IGNORED) != 0) {
            // The folder itself is gone; nothing more will come.
            FlushRenamedFrom();
            return false;
        }
        // The name is NUL-padded up to ev.len; strnlen cuts the padding, and an event with no name
        // gives the folder path.
        const std::string full = fPath + std::string(namePtr, ::strnlen(namePtr, ev.len));
        const bool isDir = (ev.mask & IN_ISDIR) != 0;
        const bool nameWatched = (fWatchFilters & (isDir ? nfDIR_NAME : nfFILE_NAME)) != 0;
        // The cookie ties a MOVED_TO to the pending MOVED_FROM.
        const bool renameNewHalf =
            (ev.mask & IN_MOVED_TO) != 0 && fRenamePending && ev.cookie == fRenameCookie;
        // Any other event, including a second MOVED_FROM, first reports the pending one as a move
        // out, keeping the kernel's order.
        if (fRenamePending && !renameNewHalf) FlushRenamedFrom();

        if ((ev.mask & IN_CREATE) != 0) {
            // nfCREATION alone also raises the created pair.
            if (nameWatched || (fWatchFilters & nfCREATION) != 0) {
                cmdCreated(full);
                cmdChange(full);
            }
        } else if ((ev.mask & IN_DELETE) != 0) {
            if (nameWatched) {
                cmdDeleted(full);
                cmdChange(full);
            }
        } else if ((ev.mask & IN_MOVED_FROM) != 0) {
            // With the name filter off, the old half is ignored and nothing waits.
            if (nameWatched) {
                fRenamePending = true;
                fRenameCookie = ev.cookie;
                fRenamedFrom = full;
            }
        } else if ((ev.mask & IN_MOVED_TO) != 0) {
            if (renameNewHalf) {
                fRenamePending = false;
                cmdRenamed(fRenamedFrom, full);
                cmdChange(fRenamedFrom);
                cmdChange(full);
            } else if (nameWatched) {
                // Moved in from elsewhere: new here.
                cmdCreated(full);
                cmdChange(full);
            }
        } else if ((ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_ACCESS)) != 0) {
            cmdModified(full);
        }
    }
    return true;
}

void TDirMon::FlushRenamedFrom() {
    if (!fRenamePending) return;
    fRenamePending = false;
    // Moved out of the folder: gone from here.
    cmdDeleted(fRenamedFrom);
    cmdChange(fRenamedFrom);
}

namespace {

// The handler is fetched from its slot once; an empty slot raises nothing.
template <class THandler, class... TArgs> void RaiseEvent(const THandler& aSlot, const TArgs&... aArgs) {
    const auto handler = aSlot.Get();
    if (!handler) return;
    // One file's failure must not end the watch of the whole folder.
    try {
        handler(aArgs...);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Folder monitor handler: ") + e.what());
    } catch (...) {
        DebugMsg("Folder monitor handler failed");
    }
}

} // namespace

void TDirMon::cmdChange(const std::string& aFileName) {
    RaiseEvent(fOnChange, aFileName);
}

void TDirMon::cmdCreated(const std::string& aFileName) {
    RaiseEvent(fOnCreated, aFileName);
}

void TDirMon::cmdDeleted(const std::string& aFileName) {
    RaiseEvent(fOnDeleted, aFileName);
}

void TDirMon::cmdModified(const std::string& aFileName) {
    RaiseEvent(fOnModified, aFileName);
}

void TDirMon::cmdRenamed(const std::string& aFromFileName, const std::string& aToFileName) {
    RaiseEvent(fOnRenamed, aFromFileName, aToFileName);
}

// --- TDirMonList --------------------------------------------------------------

void TDirMonList::Clear() {
    fList.clear();
}

void TDirMonList::SetPathList(const std::vector<std::string>& aPathList) {
    // Clearing destroys the old monitors, each destructor stopping its thread.
    Clear();
    // Kept as given, duplicates included; only the monitors are de-duplicated.
    fPathList = aPathList;
    std::set<std::string> seen;
    for (const std::string& path : aPathList) {
        if (!seen.insert(IncludeTrailingPathDelimiter(path)).second) continue;
        auto mon = std::make_unique<TDirMon>();
        // Handlers first: a change in the monitor's first instant must reach them.
        mon->SetOnChange(fOnChange);
        mon->SetOnCreated(fOnCreated);
        mon->SetOnDeleted(fOnDeleted);
        mon->SetOnModified(fOnModified);
        mon->SetOnRenamed(fOnRenamed);
        // The monitor is moved into the list before SetPath and SetActive, so one whose Start
        // throws is still owned by the list, though inactive.
        TDirMon& added = *mon;
        fList.push_back(std::move(mon));
        added.SetPath(path);
        // Uses the list's flag, so folders added while it is inactive wait for SetActive(true).
        added.SetActive(fActive);
    }
}

void TDirMonList::SetActive(bool aValue) {
    // Recorded before the loop; if one monitor's Start throws, the monitors after it keep their
    // old state.
    fActive = aValue;
    for (auto& mon : fList)
        mon->SetActive(aValue);
}

template <class THandler>
void TDirMonList::SetEverywhere(THandler& aKept, THandler aHandler, void (TDirMon::*aSetter)(THandler)) {
    // The kept copy is the one SetPathList gives to monitors made later.
    aKept = aHandler;
    for (auto& mon : fList)
        ((*mon).*aSetter)(aHandler);
}

void TDirMonList::SetOnChange(TFileChangedEvent aHandler) {
    SetEverywhere(fOnChange, std::move(aHandler), &TDirMon::SetOnChange);
}

void TDirMonList::SetOnCreated(TFileChangedEvent aHandler) {
    SetEverywhere(fOnCreated, std::move(aHandler), &TDirMon::SetOnCreated);
}

void TDirMonList::SetOnDeleted(TFileChangedEvent aHandler) {
    SetEverywhere(fOnDeleted, std::move(aHandler), &TDirMon::SetOnDeleted);
}

void TDirMonList::SetOnModified(TFileChangedEvent aHandler) {
    SetEverywhere(fOnModified, std::move(aHandler), &TDirMon::SetOnModified);
}

void TDirMonList::SetOnRenamed(TFileRenamedEvent aHandler) {
    SetEverywhere(fOnRenamed, std::move(aHandler), &TDirMon::SetOnRenamed);
}

} // namespace kestrova
