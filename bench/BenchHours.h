#pragma once
// The length of the long recordings the benchmarks write: 24 hours, or
// KESTROVA_BENCH_HOURS for a shorter smoke run.

#include <cstdint>
#include <cstdlib>

namespace kestrova::bench {

inline std::int64_t Hours() {
    const char* env = std::getenv("KESTROVA_BENCH_HOURS");
    const long h = env != nullptr ? std::strtol(env, nullptr, 10) : 24;
    return h > 0 ? h : 24;
}

} // namespace kestrova::bench
