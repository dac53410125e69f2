#pragma once
// Printing the recording the archive window shows: the strip report over its filtered
// signal, from the editor's marker, with its stored conclusion and info record.

#include <cstdint>

class QWidget;

namespace kestrova {

class TEcgSignal;
class TVadAzoSignal;

// Shows the report window modally (owned by aParent, localized); without a recording,
// nothing.
void PrintRecording(QWidget* aParent, const TVadAzoSignal* aRecording, TEcgSignal* aFiltered,
                    std::int32_t aMarkerSample);

} // namespace kestrova
