#pragma once
// Collects the debug lines written while it lives, from any thread, and puts the sink
// that was installed before back when it goes.

#include "base/Debug.h"

#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

class TDebugLines {
public:
    TDebugLines()
        : fPrevious(SetDebugSink([this](std::string_view aLine) {
              std::lock_guard lock(fLock);
              fLines.emplace_back(aLine);
          })) {}
    ~TDebugLines() { SetDebugSink(fPrevious); }
    TDebugLines(const TDebugLines&) = delete;
    TDebugLines& operator=(const TDebugLines&) = delete;

    // True when a line holds aText.
    bool Has(const std::string& aText) const {
        std::lock_guard lock(fLock);
        for (const std::string& line : fLines)
            if (line.find(aText) != std::string::npos) return true;
        return false;
    }
    // Every line, each ended by a line feed.
    std::string All() const {
        std::lock_guard lock(fLock);
        std::string all;
        for (const std::string& line : fLines)
            all += line + "\n";
        return all;
    }

private:
    mutable std::mutex fLock;
    std::vector<std::string> fLines;
    TDebugSink fPrevious;
};

} // namespace kestrova::test
