#include "signal/SampleFrames.h"

#include <bit>
#include <cstring>

// Built with full optimisation (see CMakeLists.txt) so that these loops vectorise; on
// x86-64 they also get an AVX2 clone picked at load time. Not under ThreadSanitizer: in a
// shared library (the companion library) the picking runs instrumented before the
// sanitizer's runtime is ready, and loading crashes.
#if defined(__SANITIZE_THREAD__)
#define KESTROVA_NO_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTROVA_NO_CLONES
#endif
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(KESTROVA_NO_CLONES)
#define KESTROVA_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define KESTROVA_AVX2_CLONE
#endif

namespace kestrova {

namespace {

inline std::int16_t Stored16(const std::uint8_t* aAt) {
    if constexpr (std::endian::native == std::endian::little) {
        std::int16_t v;
        std::memcpy(&v, aAt, sizeof v);
        return v;
    } else {
        return static_cast<std::int16_t>(aAt[0] | (aAt[1] << 8));
    }
}

template <bool cMap> inline std::int16_t Served(std::int16_t aValue) {
    return cMap && aValue == cReservedStored ? std::int16_t{0} : aValue;
}

// Every channel of frames cWidth values wide: one pass over the frames.
template <std::size_t cWidth, bool cMap>
inline void SplitAll(const std::uint8_t* __restrict aStored, std::size_t aFrames,
                     std::int16_t* __restrict aOut) {
    for (std::size_t i = 0; i < aFrames; ++i)
        for (std::size_t n = 0; n < cWidth; ++n)
            aOut[n * aFrames + i] = Served<cMap>(Stored16(aStored + 2 * (i * cWidth + n)));
}

// Any width and any number of channels: one pass per channel.
template <bool cMap>
inline void SplitEach(const std::uint8_t* __restrict aStored, std::size_t aFrames, std::size_t aWidth,
                      std::size_t aChannels, std::int16_t* __restrict aOut) {
    for (std::size_t n = 0; n < aChannels; ++n)
        for (std::size_t i = 0; i < aFrames; ++i)
            aOut[n * aFrames + i] = Served<cMap>(Stored16(aStored + 2 * (i * aWidth + n)));
}

template <bool cMap>
inline void Split(const std::uint8_t* aStored, std::size_t aFrames, std::size_t aWidth, std::size_t aChannels,
                  std::int16_t* aOut) {
    if (aChannels == aWidth) {
        switch (aWidth) {
        case 1:
            return SplitAll<1, cMap>(aStored, aFrames, aOut);
        case 2:
            return SplitAll<2, cMap>(aStored, aFrames, aOut);
        case 3:
            return SplitAll<3, cMap>(aStored, aFrames, aOut);
        case 4:
            return SplitAll<4, cMap>(aStored, aFrames, aOut);
        case 8:
            return SplitAll<8, cMap>(aStored, aFrames, aOut);
        case 12:
            return SplitAll<12, cMap>(aStored, aFrames, aOut);
        default:
            break;
        }
    }
    SplitEach<cMap>(aStored, aFrames, aWidth, aChannels, aOut);
}

} // namespace

KESTROVA_AVX2_CLONE
void SplitFrames16(const std::uint8_t* aStored, std::size_t aFrames, std::size_t aWidth,
                   std::size_t aChannels, bool aMapReserved, std::int16_t* aOut) {
    if (aMapReserved) {
        Split<true>(aStored, aFrames, aWidth, aChannels, aOut);
    } else {
        Split<false>(aStored, aFrames, aWidth, aChannels, aOut);
    }
}

KESTROVA_AVX2_CLONE
void AppendSamples(TIntArray& aOut, const std::int16_t* aFrom, std::size_t aCount) {
    aOut.insert(aOut.end(), aFrom, aFrom + aCount);
}

} // namespace kestrova
