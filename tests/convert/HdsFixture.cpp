/*
 * Builds the exact byte image an HDS conversion is expected to produce from a THdsExpect
 * description, so tests can compare it with a real output file. ExpectedHds writes an 8-byte
 * header whose version depends on recording length. It then appends a 512-byte card, a 36-byte
 * registrator record, a zero-filled buttons area, an optional 255-filled battery area, and the
 * packed sample blocks. ReadFileBytes loads a produced file, and FirstDifference reports the first
 * mismatching offset or the size difference.
 */
#include "HdsFixture.h"

#include "base/TextCodec.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kestrova::test {

namespace {

// Writes a length-prefixed ANSI string: the count byte sits at aAt and the text follows it, cut to
// aRoom bytes, so 90 converted bytes with room 80 store a count of 80.
void PutText(Bytes& aOut, std::size_t aAt, const std::string& aText, std::size_t aRoom) {
    const std::string ansi = Utf8ToAnsi(aText);
    const std::size_t n = std::min(ansi.size(), aRoom);
    aOut[aAt] = static_cast<std::uint8_t>(n);
    std::copy_n(ansi.begin(), n, aOut.begin() + static_cast<std::ptrdiff_t>(aAt + 1));
}

Bytes Card(const THdsExpect& e) {
    Bytes c(512, 0);
    put_u32le(c, 4, e.TimeUsed);
    c[11] = e.StopStatus;
    std::fill_n(c.begin() + 12, 12, std::uint8_t{1});
    put_u16le(c, 46, e.MeasOc);
    PutText(c, 48, e.Name, 80);
    c[129] = e.BirthDay;
    c[130] = e.BirthMonth;
    put_u16le(c, 131, e.BirthYear);
    c[133] = e.Day;
    c[134] = e.Month;
    put_u16le(c, 135, e.Year);
    c[137] = e.Hour;
    c[138] = e.Minute;
    c[139] = e.Second;
    c[140] = e.Sec100;
    put_u16le(c, 141, e.Weight);
    put_u16le(c, 143, e.Height);
    PutText(c, 145, e.Address, 80);
    PutText(c, 226, e.Sex, 10);
    PutText(c, 237, e.Doctor, 80);
    PutText(c, 318, e.Hospital, 80);
    PutText(c, 399, e.Notes, 80);
    c[507] = e.LeadType;
    // The check byte at 511 is the low 8 bits of the sum of bytes 24 through 510, so every field
    // must be written before this loop runs.
    unsigned sum = 0;
    for (std::size_t i = 24; i <= 510; ++i)
        sum += c[i];
    c[511] = static_cast<std::uint8_t>(sum);
    return c;
}

Bytes Registrator(const THdsExpect& e) {
    Bytes r(36, 0);
    r[0] = 3;
    std::copy_n(e.DeviceName.begin(), 8, r.begin() + 1);
    put_i32le(r, 13, e.DeviceNumber);
    put_u16le(r, 17, e.SWVersion);
    r[19] = e.Channels;
    put_u16le(r, 20, e.Rate);
    r[25] = e.Precision;
    r[26] = 255;
    r[29] = e.PowerAndTestMode;
    put_u16le(r, 30, e.Model);
    r[32] = e.DeviceMode;
    r[35] = e.Precision;
    return r;
}

} // namespace

Bytes ExpectedHds(const THdsExpect& e) {
    // Long format starts when the length reaches Rate times 259,200; at Rate 128 that threshold is
    // 33,177,600. It selects version 515 and the larger buttons and battery areas.
    const bool isLong = e.LengthForVersion >= std::uint32_t{e.Rate} * 259'200U;
    Bytes out{'H', 'D', 0, 0, 0, 0, 0, 0};
    put_u16le(out, 2, isLong ? 515 : 514);
    const Bytes card = Card(e);
    out.insert(out.end(), card.begin(), card.end());
    const Bytes reg = Registrator(e);
    out.insert(out.end(), reg.begin(), reg.end());
    Bytes buttons(isLong ? 66'960 : 6'480, 0);
    // e.Buttons must not be longer than the area; the remaining bytes stay zero.
    std::copy(e.Buttons.begin(), e.Buttons.end(), buttons.begin());
    out.insert(out.end(), buttons.begin(), buttons.end());
    // The battery area is written only when bit value 4 of DeviceMode is clear.
    if ((e.DeviceMode & 4) == 0) {
        Bytes battery(isLong ? 44'640 : 4'320, 255);
        std::copy(e.Battery.begin(), e.Battery.end(), battery.begin());
        out.insert(out.end(), battery.begin(), battery.end());
    }
    // Blocks: eight frames, each sample's p low bits, lowest bit first, then the check byte.
    const std::int32_t p = e.Precision;
    // Samples are stored offset-binary: with p 12 the offset is 2048 and the maximum 4095, so -5
    // becomes 2043 and out-of-range values are clamped.
    const std::int64_t offset = std::int64_t{1} << (p - 1);
    const std::int64_t maximum = (std::int64_t{1} << p) - 1;
    // Trailing frames that do not fill a group of eight are not written.
    for (std::size_t f = 0; f + 8 <= e.Frames.size(); f += 8) {
        // Eight frames of channels times p bits need exactly channels times p bytes.
        Bytes block(static_cast<std::size_t>(e.Channels) * static_cast<std::size_t>(p), 0);
        std::size_t bit = 0;
        for (std::size_t k = f; k < f + 8; ++k)
            for (std::size_t c = 0; c < e.Channels; ++c) {
                // NoSignalValue is encoded as a zero reading, which becomes the offset itself.
                const std::int32_t read = e.Frames[k][c] == NoSignalValue ? 0 : e.Frames[k][c];
                const std::int64_t v = std::clamp(std::int64_t{read} + offset, std::int64_t{0}, maximum);
                for (std::int32_t b = 0; b < p; ++b, ++bit)
                    if ((v >> b) & 1)
                        block[bit / 8] = static_cast<std::uint8_t>(block[bit / 8] | (1U << (bit % 8)));
            }
        // The block's check byte is the low byte of 194 plus all block bytes.
        unsigned sum = 194;
        for (const std::uint8_t b : block)
            sum += b;
        out.insert(out.end(), block.begin(), block.end());
        out.push_back(static_cast<std::uint8_t>(sum));
    }
    return out;
}

Bytes ReadFileBytes(const std::filesystem::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kestrova::test

namespace kestrova::test {

// Returns an empty string when the buffers match. Content is compared before size, so a shorter
// file that matches as far as it goes reports its size.
std::string FirstDifference(const Bytes& aActual, const Bytes& aExpected) {
    const std::size_t n = std::min(aActual.size(), aExpected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (aActual[i] != aExpected[i])
            return "offset " + std::to_string(i) + ": " + std::to_string(aActual[i]) + " instead of " +
                   std::to_string(aExpected[i]);
    if (aActual.size() != aExpected.size())
        return "size " + std::to_string(aActual.size()) + " instead of " + std::to_string(aExpected.size());
    return {};
}

} // namespace kestrova::test
