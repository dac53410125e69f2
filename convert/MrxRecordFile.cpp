/*
 * Collects the first ECG channel of each portion in memory and, on Save, writes it as a text
 * header followed by the samples resampled to cTargetRate as little-endian 16-bit values. Samples
 * keep their source rate until FileBytes, which passes them through Resample one second at a time:
 * fMeasFreq samples plus one to interpolate across. fMeasFreq must be set before GetEcgLength or
 * FileBytes can give a length, and both derive the output count from the collected samples at that
 * rate.
 */
#include "convert/MrxRecordFile.h"

#include "base/FileStream.h"
#include "base/Numeric.h"
#include "base/TextCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestrova {

namespace {

std::int64_t OutputCount(std::int64_t aSamples, std::int32_t aRate) {
    // Output count, truncated: 1 000 samples at 250 Hz give 2 048. Callers make sure aRate is
    // above 0.
    return aSamples * TMrxRecordFile::cTargetRate / aRate;
}

} // namespace

TMrxRecordFile::TMrxRecordFile(const std::filesystem::path& aFileName, bool /*aWrite*/)
    : fFileName(aFileName) {}

void TMrxRecordFile::AddEcgChannelData(const std::vector<TIntArray>& aDataList, std::int32_t /*aTime*/,
                                       std::int32_t /*aLength*/) {
    // Only the first channel is kept; any others in the list are ignored.
    if (aDataList.empty() || aDataList[0].empty())
        throw EKestrovaError("Phase-graph capture: no data in the first channel");
    fDataStream.insert(fDataStream.end(), aDataList[0].begin(), aDataList[0].end());
}

std::int32_t TMrxRecordFile::GetEcgLength() {
    // Before a rate is set, the length is 0.
    if (fMeasFreq <= 0) return 0;
    return CheckedCast<std::int32_t>(
        std::max<std::int64_t>(0, OutputCount(CollectedSamples(), fMeasFreq) - 2));
}

std::int32_t TMrxRecordFile::Resample(std::span<const std::int32_t> aSource, std::int32_t aSourceRate,
                                      std::int32_t aTargetRate, std::span<std::int16_t> aOut) {
    // Fewer than two samples give nothing to interpolate between, so no outputs are written.
    if (aSource.size() < 2 || aSourceRate <= 0 || aTargetRate <= 0) return 0;
    const auto k = static_cast<std::int64_t>(aSource.size());
    // Outputs cover only the span from the first to the last source sample: 251 samples at 250 Hz
    // span 1 s, giving 512 outputs. The count is also capped at aOut's size.
    const std::int64_t outputs =
        std::min<std::int64_t>(static_cast<std::int64_t>(aTargetRate) * (k - 1) / aSourceRate,
                               static_cast<std::int64_t>(aOut.size()));
    const double r = aSourceRate;
    for (std::int64_t i = 0; i < outputs; ++i) {
        const double t = static_cast<double>(i) / aTargetRate;
        // v is the source sample at or before output time t.
        const std::int64_t v = static_cast<std::int64_t>(i) * aSourceRate / aTargetRate;
        // Live units are divided by cAmpCoef to give stored units.
        const double m = aSource[static_cast<std::size_t>(v)] / cAmpCoef;
        double out = m;
        // An output exactly on a source sample is copied: at 250 to 512 Hz, output 256 falls on
        // sample 125.
        const bool onSample = static_cast<std::int64_t>(i) * aSourceRate % aTargetRate == 0;
        if (!onSample && v + 1 < k) {
            const double n = aSource[static_cast<std::size_t>(v + 1)] / cAmpCoef;
            const double tv = static_cast<double>(v) / r;
            // Linear interpolation between samples v and v + 1 at time t, truncated toward zero.
            out = std::trunc((n - m) / (static_cast<double>(v + 1) / r - tv) * (t - tv) + m);
        }
        // Clamped to the 16-bit range before narrowing.
        aOut[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::clamp(out, -32'768.0, 32'767.0));
    }
    return static_cast<std::int32_t>(outputs);
}

Bytes TMrxRecordFile::FileBytes() const {
    // An unset rate raises rather than dividing by zero.
    if (fMeasFreq <= 0) throw EZeroDivide("Division by zero");
    // 1 000 samples at 250 Hz give 2 048 outputs, less 10, so 2 038.
    const std::int64_t total = OutputCount(CollectedSamples(), fMeasFreq) - cTailOutputs;
    if (total <= 0) return {};
    const TDateTimeParts p = DecodeDateTime(fStartRecordTime);
    char start[64];
    // Day, month, two-digit year, then the time.
    std::snprintf(start, sizeof start, "%02d.%02d.%02d %02d:%02d:%02d", p.Day, p.Month, p.Year % 100, p.Hour,
                  p.Minute, p.Second);
    char scale[400];
    // Millivolts per stored unit: 50 / 200 gives 0.25, written as "0.250000000000" with twelve
    // decimals.
    const double mvPerUnit = CheckedFDiv(cAmpCoef, static_cast<double>(fOneMillivoltValue));
    const auto res = std::to_chars(scale, scale + sizeof scale, mvPerUnit, std::chars_format::fixed, 12);
    if (res.ec != std::errc()) throw ERangeError("Range check error");
    // Twenty lines, with the output count last.
    const std::string lines[] = {"Miradex File v1",
                                 "NULL",
                                 "",
                                 "",
                                 "",
                                 "NULL",
                                 "NULL",
                                 "NULL",
                                 "",
                                 "0",
                                 "3",
                                 "0",
                                 "",
                                 start,
                                 "0.001953125",
                                 "smallint",
                                 std::string(scale, res.ptr),
                                 "0.000000000",
                                 "-----",
                                 std::to_string(total)};
    std::string header;
    for (const auto& l : lines)
        header += l + "\r\n";
    // The header goes out in the ANSI code page, by way of UTF-16.
    Bytes out = Utf16ToAnsi(Utf8ToUtf16(header));
    out.reserve(out.size() + static_cast<std::size_t>(total) * 2);
    // Holds one second of outputs.
    std::vector<std::int16_t> step(static_cast<std::size_t>(cTargetRate));
    std::int64_t written = 0;
    const auto samples = std::span<const std::int32_t>(fDataStream);
    // Each step moves one second through the source but passes fMeasFreq + 1 samples, so the
    // second's last outputs can interpolate toward the next second's first sample: 250 Hz passes
    // 251 samples for up to 512 outputs.
    for (std::size_t at = 0; at < samples.size() && written < total;
         at += static_cast<std::size_t>(fMeasFreq)) {
        const std::size_t k = std::min(samples.size() - at, static_cast<std::size_t>(fMeasFreq) + 1);
        // The last step stops at total, so the tail outputs are never written.
        const std::int64_t n = std::min<std::int64_t>(
            Resample(samples.subspan(at, k), fMeasFreq, cTargetRate, step), total - written);
        TByteWriter w(out);
        for (std::int64_t i = 0; i < n; ++i)
            w.i16le(step[static_cast<std::size_t>(i)]);
        written += n;
    }
    return out;
}

void TMrxRecordFile::Save() {
    const Bytes bytes = FileBytes();
    // A capture too short leaves any existing file untouched.
    if (bytes.empty()) return;
    WriteFileAtomically(fFileName, bytes);
}

} // namespace kestrova
