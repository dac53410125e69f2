// Write-then-read throughput of the byte ring beside a plain memcpy of the same bytes.
// The figure is the ratio of the two bytes-per-second rates.

#include "signal/KV2CircularStream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using kestrova::TkvCircularStream;

constexpr std::int32_t cCapacity = 256 * 1024;

void BM_CircularStreamWriteRead(benchmark::State& state) {
    const auto chunk = static_cast<std::int64_t>(state.range(0));
    TkvCircularStream ring(cCapacity);
    std::vector<std::uint8_t> in(static_cast<std::size_t>(chunk), 0x5A);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(chunk));
    // pos is never reduced, so with 64 KiB chunks it passes cCapacity after four iterations and
    // the ring is then handed positions beyond its size.
    std::int64_t pos = 0;
    for (auto _ : state) {
        ring.SetPosition(pos);
        ring.Write(in.data(), chunk);
        // Back to the same position, so the read returns the bytes just written.
        ring.SetPosition(pos);
        benchmark::DoNotOptimize(ring.Read(out.data(), chunk));
        // Keeps the compiler from dropping the writes and reads as unused.
        benchmark::ClobberMemory();
        pos += chunk;
    }
    state.SetBytesProcessed(state.iterations() * chunk);
}

void BM_MemcpyWriteRead(benchmark::State& state) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> ring(cCapacity);
    std::vector<std::uint8_t> in(chunk, 0x5A);
    std::vector<std::uint8_t> out(chunk);
    std::size_t slot = 0;
    for (auto _ : state) {
        // Starts again at 0 when the chunk would not fit; 64 KiB chunks fill the 256 KiB buffer
        // exactly four times.
        if (slot + chunk > ring.size()) slot = 0;
        std::memcpy(ring.data() + slot, in.data(), chunk);
        std::memcpy(out.data(), ring.data() + slot, chunk);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        slot += chunk;
    }
    // One chunk per iteration on both sides, though each copies it twice, so the two rates stay
    // comparable.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk));
}

BENCHMARK(BM_CircularStreamWriteRead)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_MemcpyWriteRead)->Arg(1024)->Arg(64 * 1024);

} // namespace

BENCHMARK_MAIN();
