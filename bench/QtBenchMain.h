#pragma once
// The main of a benchmark program that paints widgets: an offscreen application unless the
// caller chose a platform, then the registered benchmarks.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace kestrova::bench {

inline int RunQtBenchmarks(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kestrova::bench
