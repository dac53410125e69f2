// Receive path of the packet engine: frames handed to RxData in 20-byte chunks (the
// Bluetooth LE notification size) and taken apart by the worker, in frames per second and
// bytes per second beside the link rates of Bluetooth LE (about 0.1 MB/s) and USB (about
// 1 MB/s): the counters x_BLE and x_USB say how many times faster than the link the engine
// is. Then the table-driven frame CRC against the bit-by-bit one of the simulator.

#include "link/QebCom.h"
#include "link/Stm32SoftCrc32.h"
#include "sim/SimFrame.h"
#include "support/TestDispatcher.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using namespace kestrova;

class TReceiveOnly : public TQEBCommunicator {
public:
    static constexpr std::int32_t cReceiveMode = 100;
    using TQEBCommunicator::TQEBCommunicator;
    ~TReceiveOnly() override { Shutdown(); }

    void Receive(std::int64_t frames) {
        fFrames = frames;
        fDone = false;
        QueueWork(cReceiveMode);
    }
    bool Done() const { return fDone; }
    std::int64_t Backlog() { return Unread(); }

protected:
    void RunMode(std::int32_t aMode) override {
        if (aMode != cReceiveMode) return;
        Bytes packet;
        for (std::int64_t i = 0; i < fFrames; ++i)
            if (!DoExecRecvPacked(packet)) break;
        fDone = true;
    }

private:
    std::int64_t fFrames = 0;
    std::atomic<bool> fDone{false};
};

void BM_ReceiveFramesIn20ByteChunks(benchmark::State& state) {
    const auto payloadSize = static_cast<std::size_t>(state.range(0));
    constexpr std::int64_t cFrames = 256;
    test::TTestDispatcher dispatcher;
    TReceiveOnly engine(dispatcher);
    Bytes payload(payloadSize);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    payload[0] = 0xB1;
    const Bytes frame = sim::SimBuildFrame(payload);

    for (auto _ : state) {
        engine.Receive(cFrames);
        for (std::int64_t f = 0; f < cFrames; ++f) {
            for (std::size_t at = 0; at < frame.size(); at += 20) {
                // Keep well inside the ring, as a link slower than the engine does.
                while (engine.Backlog() > TBaseCommunicator::cRingCapacity / 2)
                    std::this_thread::yield();
                engine.RxData(frame.data() + at,
                              static_cast<std::int64_t>(std::min<std::size_t>(20, frame.size() - at)));
            }
        }
        while (!engine.Done())
            std::this_thread::yield();
    }
    const double bytes =
        static_cast<double>(state.iterations()) * cFrames * static_cast<double>(frame.size());
    state.SetItemsProcessed(state.iterations() * cFrames);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["x_BLE"] = benchmark::Counter(bytes / 0.1e6, benchmark::Counter::kIsRate);
    state.counters["x_USB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveFramesIn20ByteChunks)->Arg(8)->Arg(2400)->Arg(8193)->UseRealTime();

Bytes CrcInput(std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

void BM_Crc32TableDriven(benchmark::State& state) {
    const Bytes data = CrcInput(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Stm32SoftCrc32(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32TableDriven)->Arg(2400)->Arg(8192);

void BM_Crc32Bitwise(benchmark::State& state) {
    const Bytes data = CrcInput(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(sim::SimCrc32(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32Bitwise)->Arg(2400)->Arg(8192);

} // namespace

BENCHMARK_MAIN();
