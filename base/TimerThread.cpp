/*
 * Implements TTimerThread. A worker thread, started on first enable, waits out each period on the
 * injected clock and passes the tick to the main thread through fGuard. Shared state sits under
 * fLock, and fGeneration lets any change cut a wait short.
 */
#include "base/TimerThread.h"

namespace kestrova {

namespace {

class TSteadyTimerClock : public ITimerClock {
public:
    bool WaitFor(std::condition_variable& aEvent, std::unique_lock<std::mutex>& aLock,
                 std::chrono::milliseconds aPeriod, const std::function<bool()>& aWake) override {
        return aEvent.wait_for(aLock, aPeriod, aWake);
    }
};

} // namespace

ITimerClock& SteadyTimerClock() {
    static TSteadyTimerClock clock;
    return clock;
}

TTimerThread::TTimerThread(IMainThreadDispatcher& aDispatcher, ITimerClock& aClock)
    : fClock(aClock), fGuard(aDispatcher) {}

TTimerThread::~TTimerThread() {
    FinishThread();
}

void TTimerThread::SetEnabled(bool aValue) {
    {
        std::lock_guard lock(fLock);
        FEnabled = aValue;
        // The period is captured here, so SetInterval alone leaves a running wait as it is. The
        // new generation restarts that wait from now.
        FWaitInterval = FInterval;
        ++fGeneration;
        // Only one thread is ever made, and none after FinishThread.
        if (aValue && !fStarted && !fTerminated) {
            fStarted = true;
            fThread = std::thread([this] { Execute(); });
        }
    }
    fEvent.notify_all();
}

bool TTimerThread::GetEnabled() const {
    std::lock_guard lock(fLock);
    return FEnabled;
}

void TTimerThread::SetInterval(std::uint32_t aMilliseconds) {
    std::lock_guard lock(fLock);
    FInterval = aMilliseconds;
}

std::uint32_t TTimerThread::GetInterval() const {
    std::lock_guard lock(fLock);
    return FInterval;
}

void TTimerThread::SetOnTimer(TOnTimer aHandler) {
    std::lock_guard lock(fLock);
    FOnTimer = std::move(aHandler);
}

void TTimerThread::FinishThread() {
    {
        std::lock_guard lock(fLock);
        FOnTimer = nullptr;
        fTerminated = true;
    }
    fEvent.notify_all();
    // Cancel frees a Send blocked on the main thread, so the join never waits on a main thread
    // that is itself waiting on the timer thread. There is no join when this is called from the
    // timer thread itself.
    fGuard.Cancel();
    // No thread starts once terminated, so fThread no longer changes here.
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

void TTimerThread::Execute() {
    std::unique_lock lock(fLock);
    while (!fTerminated) {
        const std::uint64_t generation = fGeneration;
        const auto changed = [&] { return fTerminated || fGeneration != generation; };
        if (!FEnabled) {
            fEvent.wait(lock, changed);
            continue;
        }
        if (fClock.WaitFor(fEvent, lock, std::chrono::milliseconds(FWaitInterval), changed)) continue;
        // The lock is dropped during Send so that SetEnabled and FinishThread can run meanwhile.
        lock.unlock();
        fGuard.Send([this] { Timer(); }); // blocks until the main thread ran it or we stop
        lock.lock();
    }
}

void TTimerThread::Timer() {
    TOnTimer handler;
    {
        std::lock_guard lock(fLock);
        // Rechecked on the main thread, so a tick that was disabled in flight does nothing. The
        // handler is copied and called outside the lock, so it may call the timer's setters.
        if (!FEnabled) return;
        handler = FOnTimer;
    }
    if (handler) handler(*this);
}

} // namespace kestrova
