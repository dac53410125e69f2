#include "base/ProcThread.h"

namespace kestrova {

TProcThread::TProcThread(std::function<void()> aOwner) : fOwner(std::move(aOwner)) {}

void TProcThread::Start() {
    std::lock_guard lock(fLock);
    if (fStarted || fTerminated) return;
    fStarted = true;
    fThread = std::thread([this] { Execute(); });
}

TProcThread::~TProcThread() {
    FinishThread();
}

void TProcThread::FinishThread() {
    {
        std::lock_guard lock(fLock);
        fOwner = nullptr;
        fTerminated = true;
    }
    fWorkEvent.Set();
    fDataEvent.Set();
    // No thread starts once terminated, so fThread no longer changes here.
    if (fThread.joinable() && !IsWorkerThread()) fThread.join();
}

void TProcThread::Execute() {
    fThreadId = std::this_thread::get_id();
    for (;;) {
        fWorkEvent.WaitAndReset();
        std::function<void()> owner;
        {
            std::lock_guard lock(fLock);
            if (fTerminated) return;
            owner = fOwner;
        }
        if (!owner) continue;
        try {
            owner();
        } catch (...) {
            // A failed work item must not end the worker.
        }
    }
}

} // namespace kestrova
