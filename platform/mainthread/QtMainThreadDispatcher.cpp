/*
 * Queues calls to the event loop of the thread that built the dispatcher, through a QObject it
 * owns for that purpose.
 */
#include "platform/mainthread/QtMainThreadDispatcher.h"

#include "platform/mainthread/QueuedCall.h"

#include <QObject>
#include <QThread>

namespace kestrova {

TQtMainThreadDispatcher::TQtMainThreadDispatcher() : fContext(std::make_unique<QObject>()) {}

TQtMainThreadDispatcher::~TQtMainThreadDispatcher() = default;

void TQtMainThreadDispatcher::Post(std::function<void()> call) {
    PostQueued(fContext.get(), [call = std::move(call)] { RunDispatchedCall(call); });
}

bool TQtMainThreadDispatcher::IsMainThread() const {
    // fContext was made in the constructor, so its thread is the creating thread.
    return QThread::currentThread() == fContext->thread();
}

} // namespace kestrova
