#include "base/MainThread.h"

namespace kestrova {

TCallGuard::TCallGuard(IMainThreadDispatcher& aDispatcher)
    : fDispatcher(aDispatcher), fState(std::make_shared<TState>()) {}

TCallGuard::~TCallGuard() { Cancel(); }

std::function<void()> TCallGuard::Wrap(std::shared_ptr<TState> state, std::function<void()> call) {
    return [state = std::move(state), call = std::move(call)] {
        std::lock_guard run(state->runLock);
        {
            std::lock_guard lock(state->lock);
            if (state->cancelled) return;
        }
        call();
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
        call();
        return true;
    }
    // The completion flag is shared with the queued call, which may outlive this wait.
    auto done = std::make_shared<bool>(false);
    auto state = fState;
    fDispatcher.Post(Wrap(fState, [state, done, call] {
        call();
        std::lock_guard lock(state->lock);
        *done = true;
        state->changed.notify_all();
    }));
    std::unique_lock lock(fState->lock);
    fState->changed.wait(lock, [&] { return *done || fState->cancelled; });
    return *done;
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
