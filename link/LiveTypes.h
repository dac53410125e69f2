/*
 * Holds the filter switches as bits of one 16-bit word, each enumerator's ordinal being its bit
 * number, and the recorder's fixed-size time and date-time wire records. Each record lists its
 * members through Fields() and checks at compile time that RecordSize of them equals its cSize.
 */
#pragma once
// Types the live side shares: the filter switches and their set, and the recorder's
// wire date and time records.

#include "base/DateTime.h"
#include "base/WireRecord.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <tuple>

namespace kestrova {

// Ordinal = bit of the filter word.
enum TFilterModule : std::uint8_t {
    ftADS = 0,
    ftAC50,
    ftAC60,
    ftHF01,
    ftHF005,
    ftHF001,
    ftHF0005,
    ftLF,
    ftFinger,
    ftF25,
    ftF35,
    ftFQRS
};
// Must equal the number of enumerators: cAllBits is derived from it, so 12 gives 0x0FFF.
inline constexpr int cFilterModuleCount = 12;

// A set of filter switches held in 16 bits.
class TFiltersModule {
public:
    constexpr TFiltersModule() = default;
    constexpr TFiltersModule(std::initializer_list<TFilterModule> aFilters) {
        for (auto f : aFilters)
            Include(f);
    }
    static constexpr TFiltersModule FromWord(std::uint16_t aWord) {
        TFiltersModule set;
        // Bits 12 and above are dropped, so word 0xF001 gives the set holding only ftADS with
        // Word() 0x0001, and equality compares known switches only.
        set.fWord = static_cast<std::uint16_t>(aWord & cAllBits);
        return set;
    }

    constexpr bool Contains(TFilterModule aFilter) const { return (fWord & Bit(aFilter)) != 0; }
    constexpr void Include(TFilterModule aFilter) {
        fWord = static_cast<std::uint16_t>(fWord | Bit(aFilter));
    }
    constexpr void Exclude(TFilterModule aFilter) {
        fWord = static_cast<std::uint16_t>(fWord & ~Bit(aFilter));
    }
    constexpr bool Empty() const { return fWord == 0; }
    constexpr std::uint16_t Word() const { return fWord; }
    friend constexpr bool operator==(TFiltersModule, TFiltersModule) = default;

private:
    static constexpr std::uint16_t cAllBits = (1u << cFilterModuleCount) - 1;
    // The ordinal is the shift: ftAC60, ordinal 2, gives 0x0004.
    static constexpr std::uint16_t Bit(TFilterModule aFilter) {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(aFilter));
    }
    std::uint16_t fWord = 0;
};

// Wire date (4 bytes), time (3 bytes) and date-time (7 bytes) records. The date is the
// recording files' date record.
using TRecDateRec = TDateRec;

struct TRecTimeRec {
    static constexpr std::size_t cSize = 3;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    static constexpr auto Fields() {
        using R = TRecTimeRec;
        return std::tuple{&R::hour, &R::minute, &R::second};
    }
    void SetTime(std::uint8_t h, std::uint8_t m, std::uint8_t s) {
        hour = h;
        minute = m;
        second = s;
    }
    friend bool operator==(const TRecTimeRec&, const TRecTimeRec&) = default;
};
static_assert(RecordSize<TRecTimeRec>() == TRecTimeRec::cSize);

struct TDateTimeRec {
    static constexpr std::size_t cSize = 7;
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    // The year takes two bytes, so the sizes add up as 1 + 1 + 2 + 1 + 1 + 1 = 7, the cSize
    // checked below.
    std::uint16_t year = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    static constexpr auto Fields() {
        using R = TDateTimeRec;
        return std::tuple{&R::day, &R::month, &R::year, &R::hour, &R::minute, &R::second};
    }
    friend bool operator==(const TDateTimeRec&, const TDateTimeRec&) = default;
};
static_assert(RecordSize<TDateTimeRec>() == TDateTimeRec::cSize);

} // namespace kestrova
