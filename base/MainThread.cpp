/*
 * Runs main-thread calls with their exceptions contained, and implements the call guard. Each
 * posted call is wrapped so that it takes the guard's recursive run lock and checks the cancelled
 * flag before running. Cancel sets the flag, wakes a waiting Send, then takes the run lock to wait
 * out a call in progress.
 */
#include "base/MainThread.h"

#include "base/Debug.h"

#include <exception>
#include <string>

namespace kestrova {

bool RunDispatchedCall(const std::function<void()>& aCall) noexcept {
    try {
        aCall();
        return true;
    } catch (const std::exception& e) {
        // Logging itself may throw, e.g. while building the message or inside a sink; that
        // exception is swallowed so the function keeps its noexcept promise.
        try {
            DebugMsg(std::string("A call on the main thread failed: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
        DebugMsg("A call on the main thread failed with an unknown exception");
    }
    return false;
}

TCallGuard::TCallGuard(IMainThreadDispatcher& aDispatcher)
    : fDispatcher(aDispatcher), fState(std::make_shared<TState>()) {}

TCallGuard::~TCallGuard() {
    Cancel();
}

std::function<void()> TCallGuard::Wrap(std::shared_ptr<TState> aState, std::function<void()> aCall) {
    return [state = std::move(aState), call = std::move(aCall)] {
        // The run lock is taken before the cancel check, so Cancel cannot return between the check
        // and the call.
        std::lock_guard run(state->runLock);
        {
            std::lock_guard lock(state->lock);
            if (state->cancelled) return;
        }
        RunDispatchedCall(call);
    };
}

void TCallGuard::Post(std::function<void()> call) {
    if (Cancelled()) return;
    fDispatcher.Post(Wrap(fState, std::move(call)));
}

bool TCallGuard::Send(const std::function<void()>& call) {
    if (fDispatcher.IsMainThread()) {
        std::lock_guard run(fState->runLock);
        if (Cancelled()) return false;
        return RunDispatchedCall(call);
    }
    // The outcome is shared with the queued call, which may outlive this wait.
    enum class TOutcome { Waiting, Ran, Threw };
    auto outcome = std::make_shared<TOutcome>(TOutcome::Waiting);
    auto state = fState;
    fDispatcher.Post(Wrap(fState, [state, outcome, call] {
        const bool ran = RunDispatchedCall(call);
        std::lock_guard lock(state->lock);
        *outcome = ran ? TOutcome::Ran : TOutcome::Threw;
        state->changed.notify_all();
    }));
    std::unique_lock lock(fState->lock);
    // Wakes when the queued call records its outcome or when the guard is cancelled. If
    // cancellation comes first, the outcome stays Waiting and Send returns false.
    fState->changed.wait(lock, [&] { return *outcome != TOutcome::Waiting || fState->cancelled; });
    return *outcome == TOutcome::Ran;
}

void TCallGuard::Cancel() {
    {
        std::lock_guard lock(fState->lock);
        fState->cancelled = true;
    }
    fState->changed.notify_all();
    // Waits for a call running on another thread; re-entrant from inside a call.
    std::lock_guard run(fState->runLock);
}

bool TCallGuard::Cancelled() const {
    std::lock_guard lock(fState->lock);
    return fState->cancelled;
}

} // namespace kestrova
