#pragma once
// An event handler slot that one thread sets while another calls it: the handler is
// copied under a lock and called outside it, so a handler may replace itself.

#include <functional>
#include <mutex>
#include <utility>

namespace kestrova {

template <typename Signature> class TLockedHandler {
public:
    using THandler = std::function<Signature>;

    void Set(THandler aHandler) {
        std::lock_guard lock(fLock);
        fHandler = std::move(aHandler);
    }
    THandler Get() const {
        std::lock_guard lock(fLock);
        return fHandler;
    }
    explicit operator bool() const {
        std::lock_guard lock(fLock);
        return static_cast<bool>(fHandler);
    }

private:
    mutable std::mutex fLock;
    THandler fHandler;
};

} // namespace kestrova
