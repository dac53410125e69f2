/*
 * Pure functions behind the recorder window's controls. Filter buttons set and clear bits of a
 * 12-bit filter word through a table indexed by TFilterButton. Gain radios and cable combo items
 * come from constant tables, and a per-model cable bitmask picks which combo items are offered.
 * The live marker position and the recording-time text are plain arithmetic. No state is kept
 * beyond the function-local constant tables.
 */
#include "app/LiveControls.h"

#include "ui/KV2SigView.h"

#include <algorithm>
#include <array>

namespace kestrova {

namespace {

constexpr std::uint16_t Bit(int aBit) {
    return static_cast<std::uint16_t>(1u << aBit);
}

// Rows follow TFilterButton's order, because FilterButtonDef indexes by the enum's value;
// ClickFilterButton relies on the first four rows being the high-pass buttons.
constexpr std::array<TFilterButtonDef, cFilterButtonCount> cFilterButtons{{
    {"FilterHF1SpeedButton", "0.005", 6, true, 2363},
    {"FilterHF2SpeedButton", "0.01", 5, true, 2364},
    {"FilterHF3SpeedButton", "0.05", 4, true, 2365},
    {"FilterHF4SpeedButton", "0.1", 3, true, 2374},
    {"FilterLFSpeedButton", "100", 7, true, 2366},
    {"FilterPFSpeedButton", "50", 1, true, 2368},
    {"FingerFilterSpeedButton", "F", 8, true, -1},
    {"Filter25SpeedButton", "25", 9, true, -1},
    {"Filter35SpeedButton", "35", 10, true, -1},
    {"QrsFilterSpeedButton", "QRS", 11, false, -1},
    {"AdsFilterSpeedButton", "ADS", 0, false, -1},
}};

constexpr std::uint16_t cHighPassBits = Bit(3) | Bit(4) | Bit(5) | Bit(6);

// Rounds a / b to the nearest whole number, ties to even (b > 0).
std::int64_t RoundDiv(std::int64_t a, std::int64_t b) {
    // Truncating division leaves a negative remainder for negative a; moving it into [0, b) makes
    // q the floor. Example: -5 / 2 gives q -2 and r -1, then r 1 and q -3; the tie with odd q then
    // rounds to -2.
    std::int64_t q = a / b;
    std::int64_t r = a % b;
    if (r < 0) {
        r += b;
        --q;
    }
    if (2 * r > b || (2 * r == b && (q & 1) != 0)) ++q;
    return q;
}

} // namespace

// Example: 0x10493 gives 0x493, the default word's bits 0, 1, 4, 7 and 10.
std::uint16_t GetFiltersCode(std::int64_t aWord) {
    return static_cast<std::uint16_t>(aWord & 0x0FFF);
}

const TFilterButtonDef& FilterButtonDef(TFilterButton aButton) {
    // at() throws std::out_of_range for a value outside the table.
    return cFilterButtons.at(static_cast<std::size_t>(aButton));
}

std::uint16_t ClickFilterButton(std::uint16_t aWord, TFilterButton aButton, bool aDown) {
    const int bit = FilterButtonDef(aButton).Bit;
    // This also runs on release, so releasing a high-pass button clears all four bits. Example:
    // word 0x0010 with HF1 down: the mask leaves 0, then bit 6 gives 0x0040.
    if (aButton <= TFilterButton::fbHF4) aWord = static_cast<std::uint16_t>(aWord & ~cHighPassBits);
    if (aDown) {
        // QRS (bit 11) and ADS (bit 0) exclude each other. Example: word 0x0001 with QRS down
        // gives 0x0800.
        if (aButton == TFilterButton::fbQrs) aWord = static_cast<std::uint16_t>(aWord & ~Bit(0));
        if (aButton == TFilterButton::fbAds) aWord = static_cast<std::uint16_t>(aWord & ~Bit(11));
        return static_cast<std::uint16_t>(aWord | Bit(bit));
    }
    return static_cast<std::uint16_t>(aWord & ~Bit(bit));
}

bool FilterButtonDown(std::uint16_t aWord, TFilterButton aButton) {
    return (aWord & Bit(FilterButtonDef(aButton).Bit)) != 0;
}

std::uint16_t MrxFilterWord(std::uint16_t aWord, bool aChecked) {
    // Bits 1 and 3 to 8 are rebuilt. Example: 0x0493 checked gives 0x0401 | 0x018A = 0x058B;
    // unchecked it gives 0x0409.
    const std::uint16_t kept = aWord & static_cast<std::uint16_t>(Bit(0) | Bit(2) | 0xFE00);
    const std::uint16_t set = aChecked ? (Bit(1) | Bit(3) | Bit(7) | Bit(8)) : Bit(3);
    return static_cast<std::uint16_t>(kept | set);
}

std::int32_t GainCodeOfRadio(int aIndex) {
    static constexpr std::array<std::int32_t, cGainRadioCount> codes{0, 1, 3, 5, 6};
    return codes.at(static_cast<std::size_t>(aIndex));
}

std::optional<int> RadioOfGainCode(std::int32_t aCode) {
    // Example: code 5 gives radio 3, and code 2 gives none.
    for (int i = 0; i < cGainRadioCount; ++i)
        if (GainCodeOfRadio(i) == aCode) return i;
    return std::nullopt;
}

const std::vector<TCableItem>& CableItems() {
    static const std::vector<TCableItem> items{
        {"2F (1B)", cc2F},
        {"H (1B)", cc2H},
        {"V (1B)", cc2V},
        {"2A (1S)", cc2AB},
        {"2I (1S)", cc2IB},
        {"3A (1S)", cc3ABipolar},
        {"3I (1S)", cc3IBipolar},
        {"5A (2B)", cc5ABipolar},
        {"5I (2B)", cc5IBipolar},
        {"5A (3B)", cc5A3Bipolar},
        {"5I (3B)", cc5I3Bipolar},
        {"3A (6S)", cc3AS},
        {"3I (6S)", cc3IS},
        {"4A (6S)", cc4AMonopolar},
        {"4I (6S)", cc4IMonopolar},
        {"5A (7S)", cc5AMonopolar},
        {"5I (7S)", cc5IMonopolar},
        {"7A (9S)", cc7AMonopolar},
        {"7I (9S)", cc7IMonopolar},
        {"10A (12S)", cc10AMonopolar},
        {"10I (12S)", cc10IMonopolar},
    };
    return items;
}

std::uint32_t CableMask(std::initializer_list<TCableID> aCables) {
    std::uint32_t mask = 0;
    for (TCableID c : aCables)
        mask |= 1u << static_cast<unsigned>(c);
    return mask;
}

std::uint32_t ModelCableMask(std::int32_t aModel, bool aMrxMode) {
    // Three models ignore aMrxMode, and any unlisted model gets the default masks.
    switch (aModel) {
    case 4100:
    case 41020:
    case 41021:
    case 41022:
    case 41040:
        return aMrxMode ? CableMask({cc2F, cc3ABipolar, cc3IBipolar})
                        : CableMask({cc2F, cc3ABipolar, cc3IBipolar, cc4AMonopolar, cc4IMonopolar});
    case 41034:
    case 41035:
        return aMrxMode ? CableMask({cc2AB, cc2IB}) : CableMask({cc2AB, cc2IB, cc3AS, cc3IS});
    case 41033:
        return CableMask({cc2AB, cc2IB});
    case 41060:
        return CableMask({cc2F, cc2H, cc2V});
    case 41070:
        return CableMask({cc3ABipolar, cc3IBipolar, cc5ABipolar, cc5IBipolar, cc5A3Bipolar, cc5I3Bipolar,
                          cc4AMonopolar, cc4IMonopolar, cc5AMonopolar, cc5IMonopolar});
    default:
        return aMrxMode
                   ? CableMask({cc2F, cc2AB, cc2IB, cc2H, cc2V, cc3ABipolar, cc3IBipolar})
                   : CableMask({cc2F, cc3ABipolar, cc3IBipolar, cc4AMonopolar, cc4IMonopolar, cc5AMonopolar,
                                cc5IMonopolar, cc7AMonopolar, cc7IMonopolar, cc10AMonopolar, cc10IMonopolar});
    }
}

std::vector<TCableItem> CableItemsOfMask(std::uint32_t aMask) {
    std::vector<TCableItem> items;
    for (const TCableItem& item : CableItems())
        if ((aMask >> static_cast<unsigned>(item.Cable)) & 1u) items.push_back(item);
    return items;
}

std::int32_t LiveMarkerPosition(std::int32_t aStartSample, std::int32_t aOffset, std::int32_t aRate,
                                std::int64_t aElapsedMs) {
    // Negative elapsed time counts as zero, and the sum is formed in 64 bits. Example: start 1000,
    // offset 0, rate 250 and 1002 ms give 250.5 samples, which ties to even 250, so the result is
    // 1250.
    return ClampInt32(std::int64_t{aStartSample} + aOffset +
                      RoundDiv(std::max<std::int64_t>(aElapsedMs, 0) * aRate, 1000));
}

QString TimeSecToString(std::int64_t aSeconds) {
    // Negative input shows 00:00, and 3725 gives 62:05.
    aSeconds = std::max<std::int64_t>(aSeconds, 0);
    return QStringLiteral("%1:%2")
        .arg(aSeconds / 60, 2, 10, QLatin1Char('0'))
        .arg(aSeconds % 60, 2, 10, QLatin1Char('0'));
}

std::optional<std::int64_t> MaxRecordSeconds(const QString& aText) {
    bool ok = false;
    // Empty, non-numeric, zero or negative text gives none; " 90 " is trimmed and gives 90.
    const qlonglong value = aText.trimmed().toLongLong(&ok);
    if (!ok || value <= 0) return std::nullopt;
    return value;
}

} // namespace kestrova
