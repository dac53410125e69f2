/*
 * Looks up display colours by palette kind in a light or a dark table, chosen by UseLightPalette
 * on each call, and converts between the $00BBGGRR TColor layout and QColor.
 */
#include "ui/Palette.h"

#include <array>

namespace kestrova {

bool UseLightPalette = true;

namespace {
// Indexed by kind - 1.
constexpr std::array<TColor, 8> cLight = {0xABEAFE, 0x970000, 0xEEFCFF, 0xEEFCFF,
                                          0x92D2FE, 0x92D2FE, 0x000000, 0xF5F5F5};
constexpr std::array<TColor, 8> cDark = {0xF0B0B0, 0xCDF4FE, 0x900000, 0x900000,
                                         0xF03000, 0xA45200, 0xC0C0C0, 0xCCC4C4};
} // namespace

TColor GetPaletteColor(int Kind) {
    // Kind 1 maps to index 0, so this range check keeps the index inside the eight entries of
    // either table.
    if (Kind < pkHighlight || Kind > pkTimeBar) return 0;
    return (UseLightPalette ? cLight : cDark)[static_cast<std::size_t>(Kind - 1)];
}

QColor TColorToQColor(TColor color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

TColor QColorToTColor(const QColor& color) {
    return static_cast<TColor>(color.red()) | (static_cast<TColor>(color.green()) << 8) |
           (static_cast<TColor>(color.blue()) << 16);
}

} // namespace kestrova
