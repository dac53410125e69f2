#pragma once
// The display palette: the colour of each display element from a light or a dark table,
// chosen by UseLightPalette. Colours are TColor values, $00BBGGRR.

#include <QColor>

#include <cstdint>

namespace kestrova {

using TColor = std::uint32_t;

enum TPaletteKind : int {
    pkHighlight = 1,  // selected row of the 12-lead table
    pkTrace = 2,      // ECG traces, heart-rate trend line, channel label text
    pkPanelBack = 3,  // channel label and heart-rate strip background
    pkBackground = 4, // editor and grid background
    pkGridMinor = 5,
    pkGridMajor = 6, // major grid and heart-rate strip axes
    pkMarker = 7,    // rulers, beat markers, cursor, axis and legend text
    pkTimeBar = 8,   // overview time bar
};

// Only the archive window changes it; true (light) at start.
extern bool UseLightPalette;

// Kinds outside 1..8 give 0 (black).
TColor GetPaletteColor(int Kind);

// $00BBGGRR <-> RGB; the top byte is ignored.
QColor TColorToQColor(TColor color);
TColor QColorToTColor(const QColor& color);

} // namespace kestrova
