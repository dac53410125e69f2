// One keystroke in the archive window's filter box on archives of 10,000 and 50,000
// recordings: the list's ids (with the sort column's keys), the sort, the model reset and
// an offscreen paint of the list with the rows it shows, as the window does them; once in
// the query's order and once sorted by patient. Before it, in the same run, the sqlite3
// shell runs the statement the window's client runs for that keystroke on the same file
// (with the client's order written in SQL); the keystroke reports "shell_ratio", its time
// as a share of the shell's, beside the goals "ratio_goal" and "ms_goal". The database
// client alone gives the whole list for comparison.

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

std::string ShellName(const benchmark::State& state) {
    return "shell/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1));
}

void BM_ShellSameStatement(benchmark::State& state) {
    const int column = static_cast<int>(state.range(1));
    KeepSeconds(ShellName(state),
                ShellListStatement(state, RecordListKeysQuery(cFolder, cFilter, SortFields(column))));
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
    const TWallClock clock;
    for (auto _ : state) {
        form.FilterEdit()->setText(texts[i++ % 2]);
        QPixmap picture = form.InvListView()->viewport()->grab();
        benchmark::DoNotOptimize(picture);
    }
    const double seconds = clock.Seconds() / static_cast<double>(state.iterations());
    form.FilterEdit()->setText(texts[0]);
    state.counters["rows"] = static_cast<double>(form.ListModel()->rowCount());
    state.counters["ms_goal"] = cGoalMs;
    if (const double shell = KeptSeconds(ShellName(state)); shell > 0) {
        state.counters["shell_ratio"] = seconds / shell;
        state.counters["ratio_goal"] = cGoalShellRatio;
    }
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

// Second argument: the sorted column, -1 for the query's order, 4 for the patient. The
// shell runs first: the keystroke compares itself with it.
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
