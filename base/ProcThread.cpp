#include "base/ProcThread.h"

namespace kestrova {

TProcThread::TProcThread(std::function<void()> aOwner)
    : fOwner(std::move(aOwner)), fThread([this] { Execute(); }) {}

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
    if (fThread.joinable() && !IsWorkerThread()) fThread.join();
}

void TProcThread::Execute() {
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
