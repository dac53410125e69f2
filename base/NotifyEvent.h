#pragma once
// A notification that something happened to its sender. The sender is typed: a handler
// learns which object raised it without a cast.

#include <functional>

namespace kestrova {

template <class TSender> using TNotifyEvent = std::function<void(TSender& aSender)>;

} // namespace kestrova
