/*
 * Exercises the folder monitors against real inotify watches in a temporary folder. A TEventLog
 * records each callback of a monitor list as text under a lock. It lets a test wait for one entry
 * or take all entries up to a marker file that the test creates, which splits the event stream
 * into one slice per action. The tests cover each kind of change, queue overflow reported as a
 * change to the whole folder, handler exceptions, duplicate and missing paths, failed watches and
 * their messages, moving a running watch and stopping while events arrive, and the mask and path
 * helpers.
 */
#include "archive/import/DirMon.h"
#include "support/TempDir.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

using test::cWaitLimit;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: only a broken monitor ever waits this long.

void Touch(const fs::path& aPath) {
    // Creates the file if needed but writes nothing, so a new name raises a creation and no
    // modification.
    const int fd = ::open(aPath.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << aPath;
    ::close(fd);
}

void Append(const fs::path& aPath, const std::string& aText) {
    // Opens for appending, writes and closes in one statement; the close after a write is what
    // raises the modification.
    std::ofstream(aPath, std::ios::app) << aText;
}

// How many events the kernel queues for a watch before it reports the rest as lost.
long QueuedEventLimit() {
    // The limit stays 0 when the file can't be read, and the overflow tests take that as a reason
    // to skip.
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    limitFile >> limit;
    return limit;
}

// Every event a monitor raised, as "kind name[ name]" with names relative to the folder.
class TEventLog {
public:
    explicit TEventLog(std::string aFolder) : fFolder(std::move(aFolder)) {}

    // Every handler returns true through Add; the list passes full paths, and Rel trims the folder
    // prefix.
    void Hook(TDirMonList& aList) {
        aList.SetOnChange([this](const std::string& n) { return Add("change " + Rel(n)); });
        aList.SetOnCreated([this](const std::string& n) { return Add("created " + Rel(n)); });
        aList.SetOnDeleted([this](const std::string& n) { return Add("deleted " + Rel(n)); });
        aList.SetOnModified([this](const std::string& n) { return Add("modified " + Rel(n)); });
        aList.SetOnRenamed([this](const std::string& a, const std::string& b) {
            return Add("renamed " + Rel(a) + " " + Rel(b));
        });
    }

    // The entry is stored under the lock, but waiters are woken only after the lock is released,
    // so they can take it at once.
    bool Add(const std::string& aEntry) {
        {
            std::lock_guard lock(fLock);
            fEntries.push_back(aEntry);
        }
        fChanged.notify_all();
        return true;
    }

    // Returns false if the entry has not shown up within cWaitLimit; the predicate is checked
    // first and on every wakeup, so an entry logged before the call is found at once.
    bool WaitFor(const std::string& aEntry) {
        std::unique_lock lock(fLock);
        return fChanged.wait_for(lock, cWaitLimit, [&] {
            return std::find(fEntries.begin(), fEntries.end(), aEntry) != fEntries.end();
        });
    }

    // The events before aMarker's creation, which the test raises after its action: the
    // monitor raises events in order, so none of the action's can come later.
    std::vector<std::string> Before(const fs::path& aMarker) {
        // The marker's change event follows its creation, so once the change is seen, the creation
        // entry is already in the log.
        Touch(aMarker);
        const std::string marker = "created " + aMarker.filename().string();
        EXPECT_TRUE(WaitFor("change " + aMarker.filename().string()));
        std::lock_guard lock(fLock);
        std::vector<std::string> out;
        for (const auto& e : fEntries) {
            // Stops at the marker's creation; the marker's own entries and anything later are
            // dropped by the clear, so the next slice starts empty.
            if (e == marker) break;
            out.push_back(e);
        }
        fEntries.clear();
        return out;
    }

    // Names outside the folder are kept whole so that a wrong folder shows.
    std::string Rel(const std::string& aName) const {
        // With folder /t/watched/, the path /t/watched/a.zar becomes a.zar, and the folder itself
        // comes through as the exact prefix string.
        if (aName == fFolder) return "<folder>";
        return aName.rfind(fFolder, 0) == 0 ? aName.substr(fFolder.size()) : aName;
    }

private:
    std::string fFolder;
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<std::string> fEntries;
};

class DirMonTest : public ::testing::Test {
protected:
    // The log's folder ends in a slash so that Rel leaves bare names; fWatched is declared before
    // fLog, so it is already built when fLog is constructed.
    DirMonTest() : fWatched(fDir / "watched"), fLog(fWatched.string() + "/") {
        fs::create_directories(fWatched);
        fs::create_directories(fDir / "outside");
    }

    // Handlers are attached before any watch starts, so no event from the new paths can arrive
    // before the log is hooked.
    void Watch(const std::vector<std::string>& aPaths) {
        fLog.Hook(fList);
        fList.SetActive(true);
        fList.SetPathList(aPaths);
    }

    test::TempDir fDir;
    fs::path fWatched;
    TEventLog fLog;
    TDirMonList fList;
};

TEST_F(DirMonTest, RaisesEveryKindOfChange) {
    struct TCase {
        const char* Name;
        std::function<void(const fs::path& w, const fs::path& out)> Prepare;
        std::function<void(const fs::path& w, const fs::path& out)> Act;
        std::vector<std::string> Expected;
    };
    const auto none = [](const fs::path&, const fs::path&) {};
    // Each case prepares outside the measured slice, then acts; Expected is the exact ordered
    // slice between the two markers. A rename inside the folder gives one renamed event and a
    // change for each name, a move across the folder's edge looks like a plain creation or
    // deletion, and a file inside a subfolder raises nothing.
    const TCase cases[] = {
        {"create", none, [](auto& w, auto&) { Touch(w / "a.zar"); }, {"created a.zar", "change a.zar"}},
        {"write a new file",
         none,
         [](auto& w, auto&) { Append(w / "n.zar", "x"); },
         {"created n.zar", "change n.zar", "modified n.zar"}},
        {"modify",
         [](auto& w, auto&) { Touch(w / "m.zar"); },
         [](auto& w, auto&) { Append(w / "m.zar", "x"); },
         {"modified m.zar"}},
        {"rename inside",
         [](auto& w, auto&) { Touch(w / "r.zar"); },
         [](auto& w, auto&) { fs::rename(w / "r.zar", w / "s.zar"); },
         {"renamed r.zar s.zar", "change r.zar", "change s.zar"}},
        {"delete",
         [](auto& w, auto&) { Touch(w / "d.zar"); },
         [](auto& w, auto&) { fs::remove(w / "d.zar"); },
         {"deleted d.zar", "change d.zar"}},
        {"move in",
         [](auto&, auto& out) { Touch(out / "i.zar"); },
         [](auto& w, auto& out) { fs::rename(out / "i.zar", w / "i.zar"); },
         {"created i.zar", "change i.zar"}},
        {"move out",
         [](auto& w, auto&) { Touch(w / "o.zar"); },
         [](auto& w, auto& out) { fs::rename(w / "o.zar", out / "o.zar"); },
         {"deleted o.zar", "change o.zar"}},
        {"subfolder",
         none,
         [](auto& w, auto&) { fs::create_directory(w / "sub"); },
         {"created sub", "change sub"}},
        {"file in a subfolder",
         [](auto& w, auto&) { fs::create_directory(w / "sub2"); },
         [](auto& w, auto&) { Touch(w / "sub2" / "deep.zar"); },
         {}},
    };
    Watch({fWatched.string()});
    // Counts rounds so that every marker has a new name and is always a fresh creation.
    int marker = 0;
    for (const TCase& c : cases) {
        c.Prepare(fWatched, fDir / "outside");
        // This marker closes the preparation's slice and discards it, so only the action's events
        // reach the comparison below.
        fLog.Before(fWatched / ("prepared" + std::to_string(++marker)));
        c.Act(fWatched, fDir / "outside");
        EXPECT_EQ(fLog.Before(fWatched / ("marker" + std::to_string(marker))), c.Expected) << c.Name;
    }
}

TEST_F(DirMonTest, LostEventsReportTheWholeFolder) {
    const long limit = QueuedEventLimit();
    // Skipped when the limit could not be read or would mean more than 200,000 files to create.
    if (limit <= 0 || limit > 200'000) GTEST_SKIP() << "inotify queue limit " << limit;

    // The handler holds the watch thread while the queue overflows.
    std::mutex gate;
    // The test holds the gate from the start; the handler for the file named first blocks on it,
    // so the watch thread stops reading while the queue fills.
    std::unique_lock<std::mutex> held(gate);
    std::atomic<bool> blocked{false};
    fList.SetOnCreated([&](const std::string& aName) {
        if (aName.ends_with("first")) {
            blocked = true;
            std::lock_guard wait(gate);
        }
        return true;
    });
    fList.SetOnChange([&](const std::string& aName) { return fLog.Add("change " + fLog.Rel(aName)); });
    fList.SetActive(true);
    fList.SetPathList({fWatched.string()});
    Touch(fWatched / "first");
    // Spins until the watch thread is inside the blocked handler, so every later creation waits in
    // the kernel queue.
    while (!blocked)
        std::this_thread::sleep_for(1ms);
    // Makes limit + 1 creations, one more than the queue holds, so the kernel must report lost
    // events.
    for (long i = 0; i <= limit; ++i)
        Touch(fWatched / ("f" + std::to_string(i)));
    held.unlock();
    // Once released, the monitor must report the loss as a change to the folder itself.
    EXPECT_TRUE(fLog.WaitFor("change <folder>"));
}

// A rename whose new half the full queue dropped is no move out of the folder: the
// catch-up scan finds the file, and a deletion would cost its row.
TEST_F(DirMonTest, ARenameCutByTheOverflowIsNoDeletion) {
    const long limit = QueuedEventLimit();
    if (limit <= 0 || limit > 200'000) GTEST_SKIP() << "inotify queue limit " << limit;

    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<bool> blocked{false};
    fLog.Hook(fList);
    fList.SetOnCreated([&](const std::string& aName) {
        if (aName.ends_with("first")) {
            blocked = true;
            std::lock_guard wait(gate);
        }
        return fLog.Add("created " + fLog.Rel(aName));
    });
    fList.SetActive(true);
    fList.SetPathList({fWatched.string()});
    Touch(fWatched / "x.zar");
    // x.zar is known before the block, so the renames of it below are the ones the overflow cuts.
    EXPECT_TRUE(fLog.WaitFor("change x.zar"));
    Touch(fWatched / "first");
    while (!blocked)
        std::this_thread::sleep_for(1ms);
    // One creation, then rename pairs: the queue fills on an old half, whichever the
    // limit's parity, once with one extra event and once without.
    Touch(fWatched / "odd");
    if (limit % 2 != 0) Touch(fWatched / "even");
    // Renames alternate x.zar to y.zar and back, and each one queues an old-name half and a
    // new-name half.
    for (long i = 0; i <= limit; ++i) {
        if (i % 2 == 0) {
            fs::rename(fWatched / "x.zar", fWatched / "y.zar");
        } else {
            fs::rename(fWatched / "y.zar", fWatched / "x.zar");
        }
    }
    held.unlock();
    EXPECT_TRUE(fLog.WaitFor("change <folder>"));
    // Nothing in the slice up to the marker may be a deletion, even though the overflow cut a
    // rename after its old half.
    const auto events = fLog.Before(fWatched / "marker");
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("deleted"); }),
              0);
}

TEST_F(DirMonTest, HandlerErrorsDoNotEndTheWatch) {
    // The first handler throws; the monitor must catch the exception and still deliver the next
    // creation.
    fList.SetOnCreated([&](const std::string& aName) -> bool {
        if (aName.ends_with("bad.smsg")) throw std::runtime_error("unreadable receipt");
        return fLog.Add("created " + fLog.Rel(aName));
    });
    fList.SetActive(true);
    fList.SetPathList({fWatched.string()});
    Touch(fWatched / "bad.smsg");
    Touch(fWatched / "good.smsg");
    EXPECT_TRUE(fLog.WaitFor("created good.smsg"));
}

TEST_F(DirMonTest, FolderListedTwiceIsWatchedOnce) {
    // Three spellings of one folder, with and without the trailing slash, collapse into one
    // monitor whose path keeps the slash.
    Watch({fWatched.string(), fWatched.string() + "/", fWatched.string()});
    EXPECT_EQ(fList.Count(), 1);
    fList.SetActive(true); // a second start of a running monitor starts nothing
    Touch(fWatched / "once.zar");
    // Exactly one creation and one change show the folder is watched once, even after the repeated
    // start.
    EXPECT_EQ(fLog.Before(fWatched / "marker"),
              (std::vector<std::string>{"created once.zar", "change once.zar"}));
    EXPECT_EQ(fList.Item(0).Path(), fWatched.string() + "/");
}

TEST_F(DirMonTest, MissingFolderIsNotWatchedAndAFailedWatchSaysWhy) {
    TDirMon missing;
    missing.SetPath((fDir / "missing").string());
    // A folder that does not exist is skipped quietly: nothing is thrown and the monitor stays
    // inactive.
    EXPECT_NO_THROW(missing.SetActive(true));
    EXPECT_FALSE(missing.Active());

    // A file is no folder: not watched either.
    Touch(fDir / "plain-file");
    TDirMon file;
    file.SetPath((fDir / "plain-file").string());
    EXPECT_NO_THROW(file.Start());
    EXPECT_FALSE(file.Active());

    // A symlink to itself fails with ELOOP and a 300-character component fails with ENAMETOOLONG;
    // both throw EDirMonError carrying the system's message text, and the monitor stays inactive.
    fs::create_symlink("loop", fDir / "loop");
    const struct {
        fs::path Path;
        const char* Text;
    } failures[] = {{fDir / "loop", "Too many levels of symbolic links"},
                    {fDir / std::string(300, 'n'), "File name too long"}};
    for (const auto& f : failures) {
        TDirMon mon;
        mon.SetPath(f.Path.string());
        try {
            mon.Start();
            ADD_FAILURE() << f.Path << " was watched";
        } catch (const EDirMonError& e) {
            EXPECT_STREQ(e.what(), f.Text);
        }
        EXPECT_FALSE(mon.Active());
    }

    TDirMon noFilter;
    // With no filters there is nothing to watch, so Start leaves the monitor inactive without
    // throwing.
    noFilter.SetWatchFilters(0);
    noFilter.SetPath(fWatched.string());
    noFilter.Start();
    EXPECT_FALSE(noFilter.Active());
}

TEST_F(DirMonTest, PathListsReplaceTheMonitors) {
    fs::create_directories(fDir / "second");
    fList.SetActive(true);
    // Items keep the list's order, and a missing folder still takes a slot, only inactive.
    fList.SetPathList({fWatched.string(), (fDir / "missing").string(), (fDir / "second").string()});
    ASSERT_EQ(fList.Count(), 3);
    EXPECT_TRUE(fList.Item(0).Active());
    EXPECT_FALSE(fList.Item(1).Active());
    EXPECT_TRUE(fList.Item(2).Active());
    fList.SetPathList({});
    EXPECT_EQ(fList.Count(), 0);

    // A folder that cannot be watched stops the list there.
    fs::create_symlink("loop", fDir / "loop");
    // The loop path throws; the list keeps two entries and never reaches the third folder.
    EXPECT_THROW(fList.SetPathList({fWatched.string(), (fDir / "loop").string(), (fDir / "second").string()}),
                 EDirMonError);
    EXPECT_EQ(fList.Count(), 2);
    // Deactivating the list stops the monitors it kept.
    fList.SetActive(false);
    EXPECT_FALSE(fList.Item(0).Active());
}

TEST_F(DirMonTest, SetPathMovesARunningWatch) {
    fs::create_directories(fDir / "second");
    TDirMon mon;
    // No log hook trims this name, so the wait below uses the full path.
    mon.SetOnCreated([&](const std::string& n) { return fLog.Add("created " + n); });
    mon.SetPath(fWatched.string());
    mon.SetActive(true);
    // Changing the path of an active monitor watches the new folder and leaves the monitor active.
    mon.SetPath((fDir / "second").string());
    EXPECT_TRUE(mon.Active());
    Touch(fDir / "second" / "x.zar");
    EXPECT_TRUE(fLog.WaitFor("created " + (fDir / "second" / "x.zar").string()));
}

TEST_F(DirMonTest, StopsWhileEventsArrive) {
    std::atomic<int> seen{0};
    std::atomic<bool> writing{true};
    // The writer keeps creating and removing 50 names in turn, so events arrive throughout each
    // monitor's life; ec absorbs removals that fail.
    std::thread writer([&] {
        for (int i = 0; writing; ++i) {
            const fs::path p = fWatched / ("busy" + std::to_string(i % 50));
            Touch(p);
            std::error_code ec;
            fs::remove(p, ec);
        }
    });
    for (int round = 0; round < 20; ++round) {
        auto mon = std::make_unique<TDirMon>();
        mon->SetOnChange([&](const std::string&) {
            ++seen;
            return true;
        });
        mon->SetPath(fWatched.string());
        mon->Start();
        // seen counts across all rounds, so a round may go on at once if earlier monitors have
        // already counted enough events.
        while (seen.load() < round + 1)
            std::this_thread::yield();
        mon.reset(); // stops and joins while the writer goes on
    }
    writing = false;
    writer.join();
    EXPECT_GT(seen.load(), 0);
}

TEST(DirMonMask, FiltersMapToInotifyEvents) {
    EXPECT_EQ(InotifyMask(0), 0U);
    EXPECT_EQ(InotifyMask(cDefaultWatchFilters), 0x3c8U); // create, delete, moves, close-write
    EXPECT_EQ(InotifyMask(nfSIZE), 0x2U);
    // Repeated trailing slashes collapse to one, a lone slash stays as it is, and an empty string
    // stays empty.
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a//"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/"), "/");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
}

} // namespace
} // namespace kestrova
