/*
 * Runs one background job at a time on its own thread and gives each job a fresh call guard, so
 * Stop can cancel that job's main-thread hand-overs before joining it. A thread-local pointer lets
 * code running on the thread find its task.
 */
#include "archive/sync/ReaderTask.h"

#include "base/Debug.h"

#include <exception>

namespace kestrova {

namespace {
thread_local TReaderTask* tCurrent = nullptr;
} // namespace

TReaderTask* TReaderTask::Current() {
    return tCurrent;
}

void TReaderTask::Start(std::function<void()> aWork) {
    Stop();
    fGuard = std::make_shared<TCallGuard>(fDispatcher);
    fThread = std::thread([this, work = std::move(aWork)] {
        // Set before the work runs, so DoProgress called from inside the work can reach Send
        // through Current.
        tCurrent = this;
        try {
            work();
        } catch (const std::exception& e) {
            DebugMsg(std::string("Reader task: ") + e.what());
        } catch (...) {
            DebugMsg("Reader task failed");
        }
    });
}

void TReaderTask::Stop() {
    if (fGuard) fGuard->Cancel();
    if (fThread.joinable()) fThread.join();
}

bool TReaderTask::Send(const std::function<void()>& aCall) {
    return fGuard && fGuard->Send(aCall);
}

void TReaderTask::Post(std::function<void()> aCall) {
    if (fGuard) fGuard->Post(std::move(aCall));
}

} // namespace kestrova
