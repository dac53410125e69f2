#pragma once
// Ratios between two benchmarks of one program run: the reference keeps its wall time
// per iteration under a name, and the one measured against it, registered after it,
// reports its own time beside that.

#include <chrono>
#include <map>
#include <string>

namespace kestrova::bench {

class TWallClock {
public:
    double Seconds() const { return std::chrono::duration<double>(TClock::now() - fStart).count(); }

private:
    using TClock = std::chrono::steady_clock;
    TClock::time_point fStart = TClock::now();
};

inline std::map<std::string, double>& KeptTimes() {
    static std::map<std::string, double> times;
    return times;
}

inline void KeepSeconds(const std::string& aName, double aSeconds) {
    KeptTimes()[aName] = aSeconds;
}

// 0 when the reference did not run (filtered out).
inline double KeptSeconds(const std::string& aName) {
    const auto it = KeptTimes().find(aName);
    return it == KeptTimes().end() ? 0 : it->second;
}

} // namespace kestrova::bench
