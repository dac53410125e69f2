/*
 * Runs posted tasks on the one worker thread the constructor starts. Post queues a task under the
 * lock and wakes the worker. Execute takes tasks from the front and runs each with the lock
 * released, so Post and Idle are never blocked by a running task. Finish sets the finishing flag
 * and wakes and joins the worker.
 */
#include "app/SerialQueue.h"

#include "base/Debug.h"

#include <exception>
#include <string>

namespace kestrova {

// fThread is the last field declared, so the lock, the queue and the flags are built before the
// worker's Execute can touch them.
TSerialQueue::TSerialQueue() : fThread([this] { Execute(); }) {}

TSerialQueue::~TSerialQueue() {
    Finish();
}

void TSerialQueue::Post(std::function<void()> aTask) {
    {
        std::lock_guard<std::mutex> lock(fLock);
        if (fFinishing) return;
        fTasks.push_back(std::move(aTask));
    }
    fWake.notify_one();
}

void TSerialQueue::Finish() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fFinishing = true;
    }
    fWake.notify_one();
    if (fThread.joinable()) fThread.join();
}

bool TSerialQueue::Idle() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fTasks.empty() && !fRunning;
}

void TSerialQueue::Execute() {
    std::unique_lock<std::mutex> lock(fLock);
    while (true) {
        fWake.wait(lock, [this] { return fFinishing || !fTasks.empty(); });
        // The wait also wakes on finishing, but the worker returns only once the queue is empty,
        // so tasks queued before Finish still run.
        if (fTasks.empty()) return; // finishing with nothing left
        std::function<void()> task = std::move(fTasks.front());
        fTasks.pop_front();
        // Set before the lock is released, so Idle never sees an empty queue and no task running
        // while the task just taken is about to run.
        fRunning = true;
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            DebugMsg(std::string("Task: ") + e.what());
        } catch (...) {
            DebugMsg("Task: unknown error");
        }
        lock.lock();
        fRunning = false;
    }
}

} // namespace kestrova
