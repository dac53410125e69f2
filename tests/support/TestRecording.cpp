/*
 * Writes recordings through the real writer and predicts what a reader serves from them.
 * TestLiveValue fixes each channel's sample, and StoredLiveValue and DerivedLead give its stored
 * and rebuilt values. FeedTestRecording hands chunks of ECG, respiration and beats to a writer
 * that StartTestRecording has set up. WriteTestRecording joins these for one file, while
 * WriteBeatPageRecording and StripCueIndex make files for beat paging and for a missing cue index.
 */
#include "TestRecording.h"

#include <algorithm>

namespace kestrova::test {

std::vector<TRecordingShape> TestRecordingShapes() {
    return {{1, 250, esBipolar, rmDirect},        {3, 500, esBipolar, rmDirect},
            {8, 1000, esBipolar, rmDirect},       {12, 500, esMonopolar, rmDirect},
            {12, 1000, esMonopolar, rmIiiAvDrop}, {12, 250, esMonopolar, rmIiiAvDrop}};
}

std::int32_t TestLiveValue(std::size_t aChannel, std::int64_t aSample) {
    // Channel 0, sample 10: 10 × 3 × 37 = 1,110, minus 2,000 is −890, times 50 plus 7 is −44,493.
    // For non-negative samples the result stays within −99,993 to 99,957.
    return static_cast<std::int32_t>(
        ((aSample * static_cast<std::int64_t>(aChannel + 3) * 37) % 4000 - 2000) * 50 + 7);
}

std::int32_t StoredLiveValue(std::int64_t aLive) {
    // Division truncates toward zero, so −44,493 becomes −889; the clamp holds the result in the
    // range given.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(aLive / 50, -32768, 32765));
}

std::int64_t ExpectedTestSample(const TRecordingShape& aShape, std::int32_t aChannel, std::int64_t aSample) {
    const bool rebuilt = aShape.Leads == esMonopolar && aShape.Method == rmIiiAvDrop;
    if (!rebuilt || aChannel < 2 || aChannel > 5)
        return StoredLiveValue(TestLiveValue(static_cast<std::size_t>(aChannel), aSample));
    return DerivedLead(aChannel, StoredLiveValue(TestLiveValue(0, aSample)),
                       StoredLiveValue(TestLiveValue(1, aSample)));
}

std::int64_t DerivedLead(std::int32_t aChannel, std::int64_t aLead1, std::int64_t aLead2) {
    // No signal in I or II gives none in the leads rebuilt from them.
    if (aLead1 == NoSignalValue || aLead2 == NoSignalValue) return NoSignalValue;
    // III, aVR, aVL and aVF in that order, indexed by aChannel − 2, so only 2..5 are valid. With I
    // = 100 and II = 60 they are −40, −80, 70 and 10; the halves truncate toward zero.
    const std::int64_t derived[] = {aLead2 - aLead1, -(aLead1 + aLead2) / 2, (2 * aLead1 - aLead2) / 2,
                                    (2 * aLead2 - aLead1) / 2};
    return derived[aChannel - 2];
}

void StartTestRecording(TBsecRecordFile& aFile, const TRecordingShape& aShape) {
    aFile.SetEcgLeadSystem(aShape.Leads);
    aFile.SetReconstructionMethod(aShape.Method);
    aFile.SetEcgChannelCount(aShape.Channels);
    aFile.SetEcgMeasFreq(aShape.Rate);
    aFile.SetOneMillivoltValue(10'000.0F);
    aFile.SetCableCode(5);
    aFile.PatientInfo().SetName("Петренко Ольга");
    aFile.UpdateHeader();
}

TTestRecording FeedTestRecording(TBsecRecordFile& aFile, const TRecordingShape& aShape, std::int64_t aSamples,
                                 std::function<void(TBsecRecordFile&, std::int64_t)> aAfterChunk,
                                 std::function<void(const std::function<void()>&)> aHandOver) {
    // By default each call runs directly, so anything it throws reaches the caller.
    if (!aHandOver) aHandOver = [](const std::function<void()>& aCall) { aCall(); };
    TTestRecording rec;
    rec.Samples = aSamples;
    const std::int64_t chunk = 250;
    // Beats fall at 400, 1,200, 2,000 ms and so on, and the next beat time carries across chunks.
    std::int64_t nextBeatMs = 400;
    for (std::int64_t start = 0; start < aSamples; start += chunk) {
        const std::int64_t n = std::min(chunk, aSamples - start);
        std::vector<TIntArray> data(static_cast<std::size_t>(aShape.Channels));
        for (std::size_t ch = 0; ch < data.size(); ++ch)
            for (std::int64_t i = 0; i < n; ++i)
                data[ch].push_back(TestLiveValue(ch, start + i));
        // aHandOver must make the call before it returns, because the call refers to this chunk's
        // locals.
        aHandOver([&] {
            aFile.AddEcgChannelData(data, static_cast<std::int32_t>(start), static_cast<std::int32_t>(n));
        });
        TIntArray resp;
        for (std::int64_t i = 0; i < n; ++i)
            resp.push_back(static_cast<std::int32_t>((start + i) % 1000));
        aHandOver([&] {
            aFile.AddRespChannelData(resp, static_cast<std::int32_t>(start), static_cast<std::int32_t>(n));
        });
        TBeatArray beats;
        // At 250 Hz the first chunk ends at 1,000 ms and holds the beat at 400; the second ends at
        // 2,000 and holds the beat at 1,200.
        const std::int64_t endMs = (start + n) * 1000 / aShape.Rate;
        for (; nextBeatMs < endMs; nextBeatMs += 800)
            beats.push_back(TBeat::Create(static_cast<std::int32_t>(nextBeatMs), 75));
        aHandOver([&] { aFile.AddBeatsData(beats, static_cast<std::int32_t>(beats.size())); });
        // Beats are kept in the result whatever aHandOver did with the call.
        rec.Beats.insert(rec.Beats.end(), beats.begin(), beats.end());
        if (aAfterChunk) aAfterChunk(aFile, start + n);
    }
    return rec;
}

TTestRecording WriteTestRecording(const std::filesystem::path& aPath, const TRecordingShape& aShape,
                                  std::int64_t aSamples, bool aClose,
                                  std::function<void(TBsecRecordFile&, std::int64_t)> aAfterChunk) {
    auto f = std::make_unique<TBsecRecordFile>(aPath, rfmWrite);
    StartTestRecording(*f, aShape);
    TTestRecording rec = FeedTestRecording(*f, aShape, aSamples, std::move(aAfterChunk));
    if (aClose) {
        f->Close();
    } else {
        // Releasing skips the writer's destructor, so the file stays as a process that died would
        // leave it.
        f.release(); // nothing more is written
    }
    return rec;
}

TBeatArray WriteBeatPageRecording(const std::filesystem::path& aPath) {
    TBeatArray beats;
    // Times run from 1,000 to 50,998 ms, with rates cycling from 60 to 109.
    for (std::int32_t i = 0; i < 25'000; ++i)
        beats.push_back(TBeat::Create(1'000 + i * 2, 60 + i % 50));
    for (std::int32_t i = 0; i < 10'300; ++i)
        beats.push_back(TBeat::Create(60'000, 90)); // one millisecond
    TBsecRecordFile f(aPath, rfmWrite);
    f.SetEcgLeadSystem(esBipolar);
    f.SetEcgChannelCount(1);
    f.UpdateHeader();
    f.AddBeatsData(beats, static_cast<std::int32_t>(beats.size()));
    f.Close();
    return beats;
}

std::filesystem::path StripCueIndex(const std::filesystem::path& aPath, const TempDir& aDir) {
    auto name = aPath.stem();
    name += "-stripped.zar";
    // A source named a.zar gives a-stripped.zar in aDir, replacing any earlier copy.
    const auto copy = aDir / name;
    std::filesystem::copy_file(aPath, copy, std::filesystem::copy_options::overwrite_existing);
    // Data blocks end where the appended index and conclusion begin.
    std::filesystem::resize_file(copy, static_cast<std::uintmax_t>(10'240) *
                                           (std::filesystem::file_size(aPath) / 10'240));
    return copy;
}

} // namespace kestrova::test
