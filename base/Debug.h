#pragma once
// Diagnostic lines that are never shown to the user. The default sink writes each
// line to standard error, unless the environment sets cDebugLinesVariable to "0" (read
// once); tests and the application may install their own. A library built with its
// own copy of this code, which no caller can give a sink, still obeys the variable.

#include <functional>
#include <string_view>

namespace kestrova {

using TDebugSink = std::function<void(std::string_view line)>;

inline constexpr const char* cDebugLinesVariable = "KESTROVA_DEBUG_LINES";

// Sends one line of text to the current sink and does nothing else.
void DebugMsg(std::string_view text);

// Installs a sink (an empty one restores the default) and returns the previous one.
TDebugSink SetDebugSink(TDebugSink sink);

} // namespace kestrova
