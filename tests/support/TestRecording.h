#pragma once
// Recordings written the way the live file recorder writes them, for tests that read
// them back: a deterministic ECG per channel, respiration and a beat every 800 ms.

#include "signal/BsecRecordFile.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>

namespace kestrova::test {

struct TRecordingShape {
    std::int32_t Channels;
    std::int32_t Rate;
    TEcgLeadSystem Leads;
    std::int32_t Method;
};

// Every shape the recording tests write: bipolar, monopolar, and monopolar with the limb
// leads rebuilt, at several rates and channel counts.
std::vector<TRecordingShape> TestRecordingShapes();

struct TTestRecording {
    std::int64_t Samples = 0;
    TBeatArray Beats;
};

// A live sample as the recorder link hands it over: about ±100 in stored units.
std::int32_t TestLiveValue(std::size_t aChannel, std::int64_t aSample);
// The value the recording stores for a live sample.
std::int32_t StoredLiveValue(std::int64_t aLive);
// Served channel 2..5 (III, aVR, aVL, aVF) of a monopolar recording from leads I and II,
// before clamping to 16 bits.
std::int64_t DerivedLead(std::int32_t aChannel, std::int64_t aLead1, std::int64_t aLead2);
// The value a reader serves for a channel, rebuilt leads included.
std::int64_t ExpectedTestSample(const TRecordingShape& aShape, std::int32_t aChannel, std::int64_t aSample);

// Sets a new writer up as the live file recorder does and writes its header.
void StartTestRecording(TBsecRecordFile& aFile, const TRecordingShape& aShape);

// Hands aSamples of test signal to a started writer in chunks of 250: ECG, respiration,
// then beats, each call made through aHandOver (which may catch what the call raises;
// by default the call is made as it is), then aAfterChunk with the samples handed over.
TTestRecording FeedTestRecording(TBsecRecordFile& aFile, const TRecordingShape& aShape, std::int64_t aSamples,
                                 std::function<void(TBsecRecordFile&, std::int64_t)> aAfterChunk = {},
                                 std::function<void(const std::function<void()>&)> aHandOver = {});

// Header update first, then chunks of ECG, respiration and beats, then close (or, with
// aClose false, stop as if the process died, leaking the writer).
TTestRecording WriteTestRecording(const std::filesystem::path& aPath, const TRecordingShape& aShape,
                                  std::int64_t aSamples, bool aClose = true,
                                  std::function<void(TBsecRecordFile&, std::int64_t)> aAfterChunk = {});

// Beats only, enough for several pages of 10,241: 25,000 beats 2 ms apart from 1,000 ms,
// then 10,300 beats at 60,000 ms. Returns them in order.
TBeatArray WriteBeatPageRecording(const std::filesystem::path& aPath);

// A copy without the appended cue index and conclusion: the file cut to its last whole
// 10,240-byte block.
std::filesystem::path StripCueIndex(const std::filesystem::path& aPath, const TempDir& aDir);

} // namespace kestrova::test
