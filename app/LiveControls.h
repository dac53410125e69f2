#pragma once
// The recorder window's control tables and the arithmetic of its live view, apart from
// any widget: the filter word and what each filter button does to it, the gain codes of
// the gain radios, the cable combo's items and each recorder model's cable mask, the
// marker position and the recording time display.

#include "base/CableID.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova {

// The filter word as "filters" keeps it when nothing is stored: ADS, AC50, HF005, LF, F35.
inline constexpr std::int32_t cDefaultFilters = 1171;
// Bits 0 to 11 of a filter word.
std::uint16_t GetFiltersCode(std::int64_t aWord);

// The filter buttons of the ECG panel, in the order the window builds them.
enum class TFilterButton { fbHF1, fbHF2, fbHF3, fbHF4, fbLF, fbPF, fbFinger, fbF25, fbF35, fbQrs, fbAds };
inline constexpr int cFilterButtonCount = 11;
struct TFilterButtonDef {
    const char* Name; // the button's object name
    const char* Text;
    int Bit;
    bool Saved; // written to "filters" on a click
    int Hint;   // text row of the hint, -1 for none
};
const TFilterButtonDef& FilterButtonDef(TFilterButton aButton);
// The button's bit set or cleared in the word: a high-pass button first clears bits 3 to 6
// (one of the four is down); "QRS" and "ADS" release each other, and the released
// button's bit is cleared with it so that no hidden filter stays on.
std::uint16_t ClickFilterButton(std::uint16_t aWord, TFilterButton aButton, bool aDown);
// Whether a button shows down for a word.
bool FilterButtonDown(std::uint16_t aWord, TFilterButton aButton);
// The phase-graph filter box's word: bits 0, 2 and 9 to 15 kept.
std::uint16_t MrxFilterWord(std::uint16_t aWord, bool aChecked);

// The gain radios ×0.5, ×1, ×2, ×4, ×6 and the codes they send.
inline constexpr int cGainRadioCount = 5;
std::int32_t GainCodeOfRadio(int aIndex);
// The radio of a code; none for a code no radio sends.
std::optional<int> RadioOfGainCode(std::int32_t aCode);

// The cable combo's items in their order, with the cable of each.
struct TCableItem {
    const char* Text;
    TCableID Cable;
};
const std::vector<TCableItem>& CableItems();
// Bit n set: cable code n supported.
std::uint32_t CableMask(std::initializer_list<TCableID> aCables);
// The cables a recorder model is offered, in the default or the phase-graph edition.
std::uint32_t ModelCableMask(std::int32_t aModel, bool aMrxMode);
// The combo's items for a mask, in the table's order.
std::vector<TCableItem> CableItemsOfMask(std::uint32_t aMask);

// Where the live marker stands: source start + offset + the samples of the whole
// milliseconds elapsed (ties to even), clamped to the 32-bit positions the editor takes.
std::int32_t LiveMarkerPosition(std::int32_t aStartSample, std::int32_t aOffset, std::int32_t aRate,
                                std::int64_t aElapsedMs);
// "mm:ss" of whole seconds (minutes may pass 99).
QString TimeSecToString(std::int64_t aSeconds);
// The maximum-time edit: its positive whole number of seconds, else none (runs until Save).
std::optional<std::int64_t> MaxRecordSeconds(const QString& aText);

} // namespace kestrova
