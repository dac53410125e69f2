// File download from a simulated recorder that answers at once: the portion download
// (8,192-byte portions, one exchange each) through the whole engine and the simulated
// port, in MB/s of file bytes delivered to the file-data event (the counter "MB", per second).

#include "base/Debug.h"
#include "link/QebCom.h"
#include "support/SimPort.h"
#include "support/SimRecorder.h"
#include "support/TestDispatcher.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace kestrova;

void BM_FileDownload(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const TDebugSink previous = SetDebugSink([](std::string_view) {});
    test::TTestDispatcher dispatcher;
    test::TSimRecorder recorder;
    Bytes file(size);
    for (std::size_t i = 0; i < size; ++i)
        file[i] = static_cast<std::uint8_t>(i * 31 + 7);
    recorder.SetFiles({{"BENCH.ZAR", file}});
    test::TSimPort port(dispatcher);
    recorder.Attach(port);
    {
        TQEBCommunicator com(dispatcher);
        test::ConnectPort(port, com);
        port.Open();

        std::mutex lock;
        std::condition_variable done;
        std::int64_t received = 0;
        com.SetOnFileDataEvent([&](TQEBCommunicator&, ByteSpan, std::int64_t, std::int64_t count) {
            std::lock_guard guard(lock);
            received += count;
            if (received >= static_cast<std::int64_t>(size)) done.notify_all();
        });
        for (auto _ : state) {
            {
                std::lock_guard guard(lock);
                received = 0;
            }
            com.GetFilePortion("BENCH.ZAR", 0, static_cast<std::int64_t>(size));
            std::unique_lock guard(lock);
            done.wait(guard, [&] { return received >= static_cast<std::int64_t>(size); });
        }
        port.Stop();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
    state.counters["MB"] =
        benchmark::Counter(static_cast<double>(size) / 1e6 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    SetDebugSink(previous);
}
BENCHMARK(BM_FileDownload)->Arg(1 << 20)->Arg(5 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
