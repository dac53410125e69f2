#include "platform/mainthread/QtMainThreadDispatcher.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace kestrova {

TQtMainThreadDispatcher::TQtMainThreadDispatcher() : fContext(std::make_unique<QObject>()) {}

TQtMainThreadDispatcher::~TQtMainThreadDispatcher() = default;

void TQtMainThreadDispatcher::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(
        fContext.get(), [call = std::move(call)] { RunDispatchedCall(call); }, Qt::QueuedConnection);
}

bool TQtMainThreadDispatcher::IsMainThread() const {
    return QThread::currentThread() == fContext->thread();
}

} // namespace kestrova
