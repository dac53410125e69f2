#pragma once
// Queues a call to the event loop of aContext's thread. Qt hands the call over under a
// lock of its own that race checkers cannot see into; the poster takes one more lock
// around the post and the call passes it before it runs, so the hand-over is seen.

#include <functional>

class QObject;

namespace kestrova {

// The call is dropped when aContext goes before it runs.
void PostQueued(QObject* aContext, std::function<void()> aCall);

} // namespace kestrova
