// One keystroke in the archive window's filter box on archives of 10,000 and 50,000
// recordings: the list query, the rows, the sort, the model reset and an offscreen paint
// of the list, as the window does them; once in the query's order and once sorted by
// patient. Beside it, in the same run, the sqlite3 shell runs the window's statement on
// the same file, and the database client alone gives the same rows.

#include "app/ArchiveFrm.h"
#include "archive/import/KV2ADefs.h"
#include "bench/ArchiveBenchData.h"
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
    for (auto _ : state) {
        form.FilterEdit()->setText(texts[i++ % 2]);
        QPixmap picture = form.InvListView()->viewport()->grab();
        benchmark::DoNotOptimize(picture);
    }
    form.FilterEdit()->setText(texts[0]);
    state.counters["rows"] = static_cast<double>(form.TableList().size());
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

void BM_ShellSameStatement(benchmark::State& state) {
    ShellListStatement(state);
}

} // namespace

// Second argument: the sorted column, -1 for the query's order, 4 for the patient.
BENCHMARK(BM_WindowFilterKeystroke)
    ->Args({10'000, -1})
    ->Args({10'000, 4})
    ->Args({50'000, -1})
    ->Args({50'000, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientQuery)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellSameStatement)->Arg(10'000)->Arg(50'000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return kestrova::bench::RunQtBenchmarks(argc, argv);
}
