#pragma once
// A recording whose reader another thread opens: a scripted source whose opener hands out
// readers of its beats that can be held at their first beat read, and that note how many
// windows they read and when they are closed.

#include "support/FakeEcgSignal.h"
#include "support/WaitLimit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrova::test {

// Holds a reader's first beat read until the test opens it.
class TBeatGate {
public:
    void Pass() {
        std::unique_lock lock(fLock);
        fReached = true;
        fChanged.notify_all();
        fChanged.wait(lock, [this] { return fOpen; });
    }
    void Open() {
        std::lock_guard lock(fLock);
        fOpen = true;
        fChanged.notify_all();
    }
    // True once a reader waits at the gate (or has passed it); false after the wait limit.
    bool AwaitReached() {
        std::unique_lock lock(fLock);
        return fChanged.wait_for(lock, cWaitLimit, [this] { return fReached; });
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fReached = false;
    bool fOpen = false;
};

// What the readers of one source did, shared with the thread they ran on.
struct TReaderLog {
    std::atomic<int> Opened{0};
    std::atomic<int> Windows{0}; // beat reads of all its readers
    std::atomic<int> Closed{0};
};

class TGatedReader : public TFakeEcgSignal {
public:
    TGatedReader(std::int32_t aLength, TBeatArray aBeats, std::shared_ptr<TReaderLog> aLog,
                 std::shared_ptr<TBeatGate> aGate)
        : fLog(std::move(aLog)), fGate(std::move(aGate)) {
        Length = aLength;
        Beats = std::move(aBeats);
        ++fLog->Opened;
    }
    ~TGatedReader() override { ++fLog->Closed; }
    TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override {
        if (fGate) fGate->Pass();
        ++fLog->Windows;
        return TFakeEcgSignal::GetBeatChannelBuf(aTimeCount, aTimeLength);
    }

private:
    std::shared_ptr<TReaderLog> fLog;
    std::shared_ptr<TBeatGate> fGate;
};

// A source of aSeconds at 250 Hz with the given beats whose readers go through aGate (none:
// they read at once).
struct TGatedSource {
    TFakeEcgSignal Source;
    std::shared_ptr<TReaderLog> Log = std::make_shared<TReaderLog>();
    std::shared_ptr<TBeatGate> Gate;

    TGatedSource(std::int32_t aSeconds, TBeatArray aBeats, bool aGated = false) {
        Source.MeasFreq = 250;
        Source.Length = aSeconds * 250;
        Source.Beats = std::move(aBeats);
        if (aGated) Gate = std::make_shared<TBeatGate>();
        Source.Opener = [length = Source.Length, beats = Source.Beats, log = Log,
                         gate = Gate]() -> std::unique_ptr<TEcgSignal> {
            return std::make_unique<TGatedReader>(length, beats, log, gate);
        };
    }
};

} // namespace kestrova::test
