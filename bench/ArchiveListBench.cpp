// The archive list with a folder and a typed filter (refilled on every keystroke) on
// archives of 10,000 and 50,000 recordings: the whole list, and what the list view
// waits for on a keystroke (the ids in order, then the rows of the first screenful),
// and the same right after a write to the archive.
// Beside them, the sqlite3 command-line shell runs the list as one statement
// (RecordListQuery: names upper-cased as it runs, sorted by SQLite) with the same
// parameters on the same file; its figure is the "Run Time: real" it reports for the
// statement alone (process start not counted).

#include "bench/ArchiveBenchData.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace kestrova;
using namespace kestrova::bench;

void BM_GetRecordList(benchmark::State& state) {
    auto& archive = Archive(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = archive.Db->GetRecordList(cFolder, cFilter);
        if (!list) state.SkipWithError("query failed");
        rows = list ? list->size() : 0;
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

bool SameRows(const TRecordListRow& a, const TRecordListRow& b) {
    return a.ID == b.ID && a.Registration == b.Registration && a.FileName == b.FileName && a.Name == b.Name &&
           a.DoctorName == b.DoctorName && a.Draft == b.Draft;
}

// The ids of the filtered list and the rows of its first screenful, as a keystroke reads
// them; false (the benchmark skipped) when the query fails.
bool ListScreen(benchmark::State& state, TArchiveFile& aArchive, std::size_t& aIds) {
    const auto list = aArchive.Db->GetRecordListIds(cFolder, cFilter);
    if (!list) {
        state.SkipWithError("query failed");
        return false;
    }
    auto rows = aArchive.Db->GetRecordListRows(std::span(*list).first(std::min(cScreenRows, list->size())));
    aIds = list->size();
    benchmark::DoNotOptimize(rows);
    return true;
}

void BM_RecordListScreen(benchmark::State& state) {
    auto& archive = Archive(static_cast<int>(state.range(0)));
    {
        // What the view shows must be the head of the whole list.
        const auto list = archive.Db->GetRecordList(cFolder, cFilter);
        const auto ids = archive.Db->GetRecordListIds(cFolder, cFilter);
        const auto rows =
            ids ? archive.Db->GetRecordListRows(std::span(*ids).first(std::min(cScreenRows, ids->size())))
                : std::nullopt;
        if (!list || !rows || ids->size() != list->size() ||
            !std::equal(rows->begin(), rows->end(), list->begin(), SameRows)) {
            state.SkipWithError("the screenful differs from the list");
            return;
        }
    }
    std::size_t ids = 0;
    for (auto _ : state)
        if (!ListScreen(state, archive, ids)) break;
    state.counters["rows"] = static_cast<double>(ids);
}

// The same after a write to the archive, as when a keystroke follows a new recording:
// the list kept from the last keystroke no longer holds, and is read again.
void BM_RecordListScreenAfterChange(benchmark::State& state) {
    auto& archive = Archive(static_cast<int>(state.range(0)));
    const auto first = archive.Db->GetRecordListIds(cFolder, "");
    if (!first || first->empty()) {
        state.SkipWithError("no recordings");
        return;
    }
    bool isNew = false;
    std::size_t ids = 0;
    for (auto _ : state) {
        state.PauseTiming();
        archive.Db->SetRecordNew(first->front(), isNew = !isNew);
        state.ResumeTiming();
        if (!ListScreen(state, archive, ids)) break;
    }
    state.counters["rows"] = static_cast<double>(ids);
}

void BM_Sqlite3Shell(benchmark::State& state) {
    ShellListStatement(state);
}

} // namespace

BENCHMARK(BM_GetRecordList)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordListScreen)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordListScreenAfterChange)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3Shell)->Arg(10'000)->Arg(50'000)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
