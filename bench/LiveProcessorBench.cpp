// The live side's hot paths: decoding an hour of 12-lead replies at 1,000 Hz (the reply
// decoding alone, into a new result each time or into one reused result, and the
// processor's whole handling: decoding, rings, OnEcgData), in times faster than real time
// (counter "x_realtime"); and a view's read of 12 channels of 10 s from the rings through
// TEcgSignal.

#include "link/BufEcgDataProcessor.h"
#include "support/LiveReplies.h"
#include "support/TestDispatcher.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kestrova;

constexpr std::int32_t cRate = 1'000;
constexpr std::int64_t cHour = 3'600LL * cRate;
constexpr std::size_t cColumns = 8; // 12 leads from 8 columns
constexpr std::int64_t cFrames = (TEcgDataCmdRsp::cCrcOffset - test::cReplyEcgOffset) / (2 * cColumns);

// One full reply of a plausible waveform with a beat; each use sets its own counter.
TEcgDataCmdRsp TemplateReply() {
    auto frames = test::Frames(static_cast<std::size_t>(cFrames), cColumns);
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (std::size_t c = 0; c < cColumns; ++c)
            frames[f][c] =
                static_cast<std::uint16_t>(0x8000 + static_cast<int>((f * 37 + c * 101) % 2'001) - 1'000);
    return test::Reply({.frames = frames, .beats = {40}});
}

void SetRealTimeCounter(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(cHour) / cRate * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// An hour of replies for each iteration, each one handed to aDecode.
template <typename TDecode> void DecodeHours(benchmark::State& state, TDecode aDecode) {
    TEcgDataCmdRsp reply = TemplateReply();
    const TLiveDecodeParams params{*LiveLayoutOf(em8Mch), cRate, 2, false};
    for (auto _ : state) {
        TLiveStreamState stream;
        for (std::int64_t pos = 0; pos < cHour; pos += cFrames) {
            reply.StartSample = static_cast<std::uint32_t>(pos);
            aDecode(reply, params, stream);
        }
    }
    SetRealTimeCounter(state);
}

// Each reply into a new result.
void BM_DecodeHourOfReplies(benchmark::State& state) {
    DecodeHours(state,
                [](const TEcgDataCmdRsp& reply, const TLiveDecodeParams& params, TLiveStreamState& stream) {
                    benchmark::DoNotOptimize(DecodeEcgReply(reply, params, stream));
                });
}
BENCHMARK(BM_DecodeHourOfReplies)->Unit(benchmark::kMillisecond);

// Every reply into one result, as the processor decodes.
void BM_DecodeHourOfRepliesIntoOneResult(benchmark::State& state) {
    TDecodedEcgReply decoded;
    DecodeHours(state, [&decoded](const TEcgDataCmdRsp& reply, const TLiveDecodeParams& params,
                                  TLiveStreamState& stream) {
        DecodeEcgReply(reply, params, stream, decoded);
        benchmark::DoNotOptimize(decoded);
    });
}
BENCHMARK(BM_DecodeHourOfRepliesIntoOneResult)->Unit(benchmark::kMillisecond);

void BM_ProcessHourOfReplies(benchmark::State& state) {
    test::TTestDispatcher dispatcher;
    TEcgDataCmdRsp reply = TemplateReply();
    std::int64_t raised = 0;
    for (auto _ : state) {
        state.PauseTiming(); // a new processor each hour, so positions stay small however long it runs
        auto processor = std::make_unique<TBufEcgDataProcessor>(dispatcher);
        processor->SetMeasFreq(cRate);
        processor->SetDataEncodeMode(em8Mch);
        processor->SetOnEcgData([&](TDataProcessor&, const std::vector<TIntArray>&, std::int32_t,
                                    std::int32_t length) { raised += length; });
        state.ResumeTiming();
        for (std::int64_t counter = 0; counter < cHour; counter += cFrames) {
            reply.StartSample = static_cast<std::uint32_t>(counter);
            processor->AddSamples(reply);
        }
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(raised);
    SetRealTimeCounter(state);
}
BENCHMARK(BM_ProcessHourOfReplies)->Unit(benchmark::kMillisecond);

void BM_ReadTwelveChannelsOfTenSeconds(benchmark::State& state) {
    test::TTestDispatcher dispatcher;
    TBufEcgDataProcessor processor(dispatcher);
    processor.SetMeasFreq(cRate);
    processor.SetDataEncodeMode(em8Mch);
    TEcgDataCmdRsp reply = TemplateReply();
    for (std::int64_t pos = 0; pos < 300'000; pos += cFrames) { // the rings wrapped
        reply.StartSample = static_cast<std::uint32_t>(pos);
        processor.AddSamples(reply);
    }
    TEcgSignal& signal = processor;
    const std::int32_t from = signal.EcgLength() - 10 * cRate - 12'345;
    for (auto _ : state)
        for (std::int32_t k = 0; k < 12; ++k)
            benchmark::DoNotOptimize(signal.GetEcgChannelBuf(k, from, 10 * cRate));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 12 * 10 * cRate);
}
BENCHMARK(BM_ReadTwelveChannelsOfTenSeconds)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
