/*
 * Routes debug lines to a replaceable sink; DebugMsg copies the sink under the lock and calls it
 * outside, so a sink may itself call SetDebugSink or DebugMsg without deadlock.
 */
#include "base/Debug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kestrova {

namespace {

std::mutex gSinkLock;
TDebugSink gSink;

void DefaultSink(std::string_view line) {
    // Only the exact value "0" silences output; an unset variable or any other value keeps it.
    static const bool quiet = [] {
        const char* value = std::getenv(cDebugLinesVariable);
        return value != nullptr && std::string_view(value) == "0";
    }();
    if (quiet) return;
    std::string s(line);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stderr);
}

} // namespace

void DebugMsg(std::string_view text) {
    TDebugSink sink;
    {
        std::lock_guard lock(gSinkLock);
        sink = gSink;
    }
    if (sink)
        sink(text);
    else
        DefaultSink(text);
}

TDebugSink SetDebugSink(TDebugSink sink) {
    std::lock_guard lock(gSinkLock);
    TDebugSink old = std::move(gSink);
    gSink = std::move(sink);
    return old;
}

} // namespace kestrova
