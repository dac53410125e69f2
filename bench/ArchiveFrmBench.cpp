// One keystroke in the archive window's filter box on archives of 10,000 and 50,000
// recordings, as the window does it: the list's ids (with the sort column's keys) matched
// against the filter in the folder's list the database client keeps in memory (the
// database is unchanged between keystrokes, so no statement runs; the list was read
// before the timed keystrokes, when the window filled it), the sort, the model reset and
// an offscreen paint of the list with the rows it shows; once in the query's order and
// once sorted by patient. Its mean time is judged against "ms_goal".
//
// Beside it, the sqlite3 shell runs on the same file the statement that gives the same
// ids from the database (the filter's LIKE over every recording of the folder, with the
// window's order written in SQL), which a keystroke ran before the list was kept in
// memory; BM_ShellSameStatement reports the shell's own time for it. The keystroke and
// the shell are taken in turns (three shell runs of the statement, then three
// keystrokes); each turn gives the keystroke's mean time over the shell's;
// "shell_ratio_median" is the median of the turns, "shell_ratio_min" and
// "shell_ratio_max" their spread, and "ratio_goal" the most the median should be. The
// database client reading the whole list gives a third figure.

#include "app/ArchiveFrm.h"
#include "archive/import/KV2ADefs.h"
#include "bench/ArchiveBenchData.h"
#include "bench/BenchRatio.h"
#include "bench/QtBenchMain.h"
#include "platform/mainthread/QtMainThreadDispatcher.h"
#include "platform/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace kestrova;
using namespace kestrova::bench;

// The global database client on the archive's file, and settings of the benchmark's own.
class TWindowArchive {
public:
    explicit TWindowArchive(TArchiveFile& aArchive) {
        SetSettingsRootFolder(TRootKey::rkCurrentUser, aArchive.Folder / "user");
        SetSettingsRootFolder(TRootKey::rkLocalMachine, aArchive.Folder / "machine");
        InitializeClientDB(aArchive.Folder);
        TkvArchiveDefList& list = ArchiveDefList();
        list.Clear();
        list.SetSelected(list.AddItem(QString(), QString::fromUtf8(cFolder)));
    }
    ~TWindowArchive() {
        ArchiveDefList().Clear();
        FinalizeClientDB();
        SetSettingsRootFolder(TRootKey::rkCurrentUser, {});
        SetSettingsRootFolder(TRootKey::rkLocalMachine, {});
    }
};

// The goals of a keystroke: its time, and its share of the shell's on the same statement.
constexpr double cGoalMs = 50;
constexpr double cGoalShellRatio = 0.6;

// Shell runs and keystrokes in one turn.
constexpr int cRunsPerTurn = 3;

TSqlQuery ShellStatement(const benchmark::State& state) {
    return RecordListKeysQuery(cFolder, cFilter, SortFields(static_cast<int>(state.range(1))));
}

void BM_ShellSameStatement(benchmark::State& state) {
    ShellListStatement(state, ShellStatement(state));
}

void BM_WindowFilterKeystroke(benchmark::State& state) {
    auto& archive = Archive(static_cast<int>(state.range(0)));
    TWindowArchive scope(archive);
    TQtMainThreadDispatcher dispatcher;
    TArchiveFormOptions options;
    options.AppDataPath = archive.Folder / "appdata";
    options.ListenForReload = false;
    TArchiveForm form(dispatcher, nullptr, options);
    form.SetViewMode(vmQeb);
    form.resize(1100, 760);
    form.show();
    while (form.ScanRunning()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (state.range(1) >= 0) form.InvListViewColumnClick(static_cast<int>(state.range(1)));
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(form.FilterEdit(), &focus);
    // Two spellings of one filter: every keystroke refills, always with the same rows.
    const QString texts[] = {QString::fromUtf8(cFilter), QString::fromUtf8(cFilter).toUpper()};
    int i = 0;
    const auto keystroke = [&] {
        form.FilterEdit()->setText(texts[i++ % 2]);
        QPixmap picture = form.InvListView()->viewport()->grab();
        benchmark::DoNotOptimize(picture);
    };
    for (auto _ : state)
        keystroke();
    state.counters["ms_goal"] = cGoalMs;

    if (::access(cShell, X_OK) == 0) {
        try {
            const TSqlQuery statement = ShellStatement(state);
            const TTurns turns = TakeTurns(
                cTurns, [&] { return ShellQuerySeconds(archive, statement, cRunsPerTurn); },
                [&] {
                    const TWallClock clock;
                    for (int k = 0; k < cRunsPerTurn; ++k)
                        keystroke();
                    return clock.Seconds() / cRunsPerTurn;
                });
            ReportSpread(state, "shell_ratio", turns.TimeRatio());
            state.counters["ratio_goal"] = cGoalShellRatio;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
    form.FilterEdit()->setText(texts[0]);
    state.counters["rows"] = static_cast<double>(form.ListModel()->rowCount());
}

void BM_ClientQuery(benchmark::State& state) {
    auto& archive = Archive(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = archive.Db->GetRecordList(cFolder, cFilter);
        rows = list ? list->size() : 0;
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

} // namespace

// Second argument: the sorted column, -1 for the query's order, 4 for the patient.
BENCHMARK(BM_ShellSameStatement)
    ->Args({10'000, -1})
    ->Args({10'000, 4})
    ->Args({50'000, -1})
    ->Args({50'000, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowFilterKeystroke)
    ->Args({10'000, -1})
    ->Args({10'000, 4})
    ->Args({50'000, -1})
    ->Args({50'000, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientQuery)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return kestrova::bench::RunQtBenchmarks(argc, argv);
}
