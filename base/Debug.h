#pragma once
// Diagnostic lines that are never shown to the user. The default sink writes each
// line to standard error; tests and the application may install their own.

#include <functional>
#include <string_view>

namespace kestrova {

using TDebugSink = std::function<void(std::string_view line)>;

// Sends one line of text to the current sink and does nothing else.
void DebugMsg(std::string_view text);

// Installs a sink (an empty one restores the default) and returns the previous one.
TDebugSink SetDebugSink(TDebugSink sink);

} // namespace kestrova
