/*
 * Queues a call to a QObject's thread, with one process-wide lock held while posting and passed
 * before running.
 */
#include "platform/mainthread/QueuedCall.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>

namespace kestrova {

namespace {
std::mutex& HandOverLock() {
    static std::mutex lock;
    return lock;
}
} // namespace

void PostQueued(QObject* aContext, std::function<void()> aCall) {
    std::lock_guard lock(HandOverLock());
    QMetaObject::invokeMethod(
        aContext,
        [call = std::move(aCall)] {
            { std::lock_guard passed(HandOverLock()); }
            call();
        },
        Qt::QueuedConnection);
}

} // namespace kestrova
