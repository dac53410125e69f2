// The archive list of 50,000 rows written as an .xlsx sheet: every row inside the
// interval, with all 13 columns filled. Counters: seconds per sheet and the file's size.

#include "app/ArchiveSpreadsheet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

using namespace kestrova;

// Field values cycle with short periods, so organizations, doctors and recorder numbers repeat
// across rows. Start times rise by 0.01 per row from 46000.0, so row 49,999 starts at 46499.99.
TFileItemList Rows(int aCount) {
    TFileItemList rows;
    rows.reserve(static_cast<std::size_t>(aCount));
    for (int i = 0; i < aCount; ++i) {
        auto item = std::make_unique<TFileItem>();
        item->StartRecordTime = 46000.0 + i / 100.0;
        item->ReceivedTime = item->StartRecordTime + 0.1;
        item->Organization = "City Hospital No " + std::to_string(i % 40);
        item->DoctorName = "Doctor " + std::to_string(i % 300);
        item->Name = "Patient " + std::to_string(i);
        item->EcgLength = 60 + i % 86'400;
        item->CableCode = 1 + i % 23;
        item->StartCode = 1 + i % 3;
        item->RecorderModel = "KR12";
        item->RecorderNo = std::to_string(100'000 + i % 500);
        item->New = i % 3 == 0;
        item->HasMessage = i % 5 == 0;
        item->Priority = i % 100;
        item->Important = i % 7 == 0;
        rows.push_back(std::move(item));
    }
    return rows;
}

void BM_ArchiveSpreadsheet(benchmark::State& state) {
    // The rows are built once, outside the loop, so only the spreadsheet writes are timed.
    const TFileItemList rows = Rows(static_cast<int>(state.range(0)));
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kestrova-bench-" + std::to_string(::getpid()) + ".xlsx");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The bounds 0 and 1e6 lie around every start and received time built above.
        WriteArchiveSpreadsheet(file.string(), rows, 0, 1e6);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Each write's own steady-clock time, averaged over the iterations.
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    // The size of the last file written, read before it is removed.
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
    std::filesystem::remove(file);
}
BENCHMARK(BM_ArchiveSpreadsheet)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
