#pragma once
// The application's main-thread dispatcher: calls are queued to the Qt event loop of the
// thread that created the dispatcher (the GUI thread). A call that throws is logged and
// dropped there.

#include "base/MainThread.h"

#include <memory>

class QObject;

namespace kestrova {

class TQtMainThreadDispatcher : public IMainThreadDispatcher {
public:
    // Create on the main thread, after the application object.
    TQtMainThreadDispatcher();
    ~TQtMainThreadDispatcher() override;

    void Post(std::function<void()> call) override;
    bool IsMainThread() const override;

private:
    std::unique_ptr<QObject> fContext; // lives on the main thread; queued calls die with it
};

} // namespace kestrova
