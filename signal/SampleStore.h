#pragma once
// Storage for the decoded samples of loaded blocks, kept while unused: the next block
// loaded, in this recording or in the next one opened, writes to pages already there
// instead of faulting fresh memory in. At most cIdleSampleBytes wait unused; the rest is
// freed at once.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace kestrova {

inline constexpr std::size_t cIdleSampleBytes = std::size_t{32} << 20;

template <typename T> class TSampleStore {
public:
    // Gives the storage back to the store when its owner lets go.
    struct TGiveBack {
        std::size_t fCapacity = 0;
        void operator()(T* aValues) const noexcept { Instance().Give(aValues, fCapacity); }
    };
    using TValues = std::unique_ptr<T[], TGiveBack>;

    // Uninitialised room for at least aCount values; its capacity is in the deleter.
    static TValues Take(std::size_t aCount) { return Instance().TakeRoom(aCount); }

    static std::size_t IdleBytes() {
        TSampleStore& store = Instance();
        std::lock_guard lock(store.fLock);
        return store.fIdleBytes;
    }

private:
    static TSampleStore& Instance() {
        // Never destroyed: a recording may still let go of blocks during static destruction.
        static auto* store = new TSampleStore;
        return *store;
    }

    TValues TakeRoom(std::size_t aCount) {
        {
            std::lock_guard lock(fLock);
            // Of the idle ones that fit without wasting more than half, the one given back
            // last (the likeliest still in cache).
            if (auto it = fIdle.lower_bound(aCount); it != fIdle.end() && it->first <= 2 * aCount + 64) {
                it = std::prev(fIdle.upper_bound(it->first));
                const std::size_t capacity = it->first;
                T* values = it->second;
                fIdle.erase(it);
                fIdleBytes -= capacity * sizeof(T);
                return TValues(values, TGiveBack{capacity});
            }
        }
        // With some room, so that blocks of nearly the same length take each other's.
        const std::size_t capacity = (aCount + aCount / 16 + 31) / 32 * 32;
        return TValues(new T[capacity], TGiveBack{capacity});
    }

    void Give(T* aValues, std::size_t aCapacity) noexcept {
        if (aValues == nullptr) return;
        try {
            std::lock_guard lock(fLock);
            if (fIdleBytes + aCapacity * sizeof(T) <= cIdleSampleBytes) {
                fIdle.emplace(aCapacity, aValues);
                fIdleBytes += aCapacity * sizeof(T);
                return;
            }
        } catch (...) {
            // No room to note it: free it below.
        }
        delete[] aValues;
    }

    std::mutex fLock;
    std::multimap<std::size_t, T*> fIdle; // by capacity
    std::size_t fIdleBytes = 0;
};

} // namespace kestrova
