#pragma once
// Hand-over of work from worker threads to the main (GUI) thread. Link code depends on
// this interface only: the application installs the Qt implementation, tests a queue
// they pump themselves.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrova {

class IMainThreadDispatcher {
public:
    virtual ~IMainThreadDispatcher() = default;
    // Queues the call to run later on the main thread; never blocks, never runs it here.
    virtual void Post(std::function<void()> call) = 0;
    virtual bool IsMainThread() const = 0;
};

// Runs a call that reached the main thread. An exception it throws is logged through
// the debug sink and dropped: escaping into the event loop would end the program, and a
// failing handler must not take a running recording with it. False when it threw.
bool RunDispatchedCall(const std::function<void()>& aCall) noexcept;

// Ties posted calls to the life of their object. Every object that posts calls owns one
// guard and cancels it before it frees anything those calls touch: calls still queued
// then do nothing, a call running on another thread is waited for, and a blocking
// Send() of the object returns false at once.
class TCallGuard {
public:
    explicit TCallGuard(IMainThreadDispatcher& aDispatcher);
    ~TCallGuard();
    TCallGuard(const TCallGuard&) = delete;
    TCallGuard& operator=(const TCallGuard&) = delete;

    IMainThreadDispatcher& Dispatcher() const { return fDispatcher; }

    void Post(std::function<void()> call);
    // Runs the call on the main thread and waits for it; on the main thread it runs
    // directly. Returns false when the guard was cancelled before the call finished
    // (the call then never starts, or finishes unobserved) or when the call threw (the
    // exception is logged and dropped, see RunDispatchedCall).
    bool Send(const std::function<void()>& call);
    // After it returns, no call of this guard runs or starts, except the one that may be
    // cancelling from inside itself on the main thread. Idempotent.
    void Cancel();
    bool Cancelled() const;

private:
    struct TState {
        std::recursive_mutex runLock; // held while a call of the guard runs
        std::mutex lock;              // guards cancelled and the Send() completions
        std::condition_variable changed;
        bool cancelled = false;
    };

    static std::function<void()> Wrap(std::shared_ptr<TState> aState, std::function<void()> aCall);

    IMainThreadDispatcher& fDispatcher;
    std::shared_ptr<TState> fState;
};

} // namespace kestrova
