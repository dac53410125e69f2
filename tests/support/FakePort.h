#pragma once
// A port that only names itself: reads nothing, takes every write. Counts its live
// copies, so tests can see that every reported port was freed.

#include "link/BasePortDiscovery.h"

#include <atomic>
#include <memory>
#include <string>

namespace kestrova::test {

class TFakePort : public TBasePort {
public:
    static inline std::atomic<int> sLive{0};

    TFakePort(IMainThreadDispatcher& aDispatcher, std::string aAddress, std::string aName)
        : TBasePort(aDispatcher), fAddress(std::move(aAddress)), fName(std::move(aName)) {
        ++sLive;
    }
    ~TFakePort() override { --sLive; }
    std::string GetAddress() const override { return fAddress; }
    std::string GetName() const override { return fName; }
    std::int32_t Read(void*, std::int32_t, bool) override { return 0; }
    std::int32_t Write(const void*, std::int32_t aSize) override { return aSize; }
    std::unique_ptr<TBasePort> Clone() const override {
        return std::make_unique<TFakePort>(Dispatcher(), fAddress, fName);
    }

private:
    std::string fAddress, fName;
};

} // namespace kestrova::test
