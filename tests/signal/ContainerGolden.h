/*
 * Builds the reference recording byte by byte, with explicit little-endian numbers and UTF-16BE
 * text, plus helpers that set and check the same values through the container's API. TGoldenBytes
 * wraps a zero-filled buffer, GoldenHeader lays out everything up to the data-area tag, and
 * GoldenRecording adds the data block, the cue index and the conclusion on top of it.
 * FillGoldenHeader and ExpectGoldenHeader mirror the values written by GoldenHeader, so a value
 * changed in one of them must be changed in all three. The golden namespace holds the positions
 * and strings they share.
 */
#pragma once
// A complete small recording laid out by hand from the documented byte layout (offsets
// and sizes written out as numbers), independent of the container's own writer.
// Layout: file header, meta-seek, six header tags, zeros up to 10,240, one data block
// with an ECG, a beat and a button item, then the cue index and the conclusion.

#include "base/ByteOrder.h"
#include "base/TextCodec.h"
#include "signal/RarOzuderArContainerTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::test {

// A buffer of fixed size written at absolute offsets; raw uses at(), so a write past the end
// throws std::out_of_range.
struct TGoldenBytes {
    Bytes b;

    // Every byte starts at 0; bytes never written give the padding up to 10240 and the zero that
    // ends a block's item run.
    explicit TGoldenBytes(std::size_t size) : b(size, 0) {}
    void u8(std::size_t off, std::uint8_t v) { put_u8(b, off, v); }
    void u16(std::size_t off, std::uint16_t v) { put_u16le(b, off, v); }
    void u32(std::size_t off, std::uint32_t v) { put_u32le(b, off, v); }
    void i32(std::size_t off, std::int32_t v) { put_i32le(b, off, v); }
    void i64(std::size_t off, std::int64_t v) { put_i64le(b, off, v); }
    void u64(std::size_t off, std::uint64_t v) { put_u64le(b, off, v); }
    void f32(std::size_t off, float v) { put_f32le(b, off, v); }
    void f64(std::size_t off, double v) { put_f64le(b, off, v); }
    void raw(std::size_t off, std::initializer_list<std::uint8_t> v) {
        for (std::uint8_t x : v)
            b.at(off++) = x;
    }
    // Writes only the UTF-16BE code units, with no length and no terminator; the fixed-width
    // fields rely on the zero fill to end the text.
    void utf16be(std::size_t off, std::u16string_view s) {
        for (char16_t c : s) {
            put_u16be(b, off, static_cast<std::uint16_t>(c));
            off += 2;
        }
    }
    // Tag header of 7 bytes: magic 38, tag id, version 1, and a u32 size that includes these 7
    // bytes (ECG parameters: 7 + 115 = 122).
    void tag(std::size_t off, std::uint8_t id, std::uint32_t size) {
        u8(off, 38);
        u8(off + 1, id);
        u8(off + 2, 1);
        u32(off + 3, size);
    }
};

// Values of the golden recording, as the accessors return them.
namespace golden {
// Each header tag starts where the one before it ends; cHeaderEnd is 4958 + 11, the end of the
// data-area tag.
inline constexpr std::int64_t cMetaSeekPos = 15, cEcgInfoPos = 95, cRecorderPos = 217, cExtendedPos = 396,
                              cPatientPos = 1281, cPresencePos = 4941, cClustersPos = 4958, cHeaderEnd = 4969;
inline constexpr std::int64_t cBlockPos = 10240, cCueIndexPos = 20480, cConclusionPos = 20575,
                              cFileSize = 20616;
// The gap from the header end to the block, plus one block: 5271 + 10240 = 15511.
inline constexpr std::int64_t cDataAreaSize = (10240 - 4969) + 10240;
inline constexpr std::uint16_t cRecId = 0x1234;
// UTF-8 here, as Model() returns it; the file holds the model as Windows-1251 bytes at 224.
inline const std::string cModel = "Кардио-7";
inline const std::string cSerial = "SN12345";
inline const std::u16string cComment = u"Комментарий";
inline const std::u16string cSender = u"sender@example.org";
inline const std::u16string cName = u"Іваненко Петро";
inline const std::u16string cNote = u"Скарги на серцебиття";
inline const std::u16string cConclusion = u"Синусовий ритм.";
} // namespace golden

// The file header, the meta-seek and the six header tags in a buffer of `size` bytes;
// the meta-seek places the cue index and the conclusion at `cuePos` and `conclusionPos`
// (0: never written).
inline TGoldenBytes GoldenHeader(std::int64_t cuePos, std::int64_t conclusionPos, std::size_t size) {
    // The size decides how much is laid out: the fresh-header test passes 4969, while
    // GoldenRecording passes the whole file size.
    TGoldenBytes g(size);
    g.raw(0, {'B', 'S', 'E', 'C'});
    g.u8(4, 15);
    g.u16(5, 1);
    // The i64 at 7 holds 15, the position of the meta-seek.
    g.i64(7, 15);

    // Meta-seek: 7 + 1 + 9 x 8 = 80 bytes, entries in ascending position.
    g.tag(15, 2, 80);
    // Eight entries, each 9 bytes: a u8 tag id followed by an i64 position, starting at 23.
    g.u8(22, 8);
    struct Entry {
        std::uint8_t id;
        std::int64_t pos;
    };
    // Entries are sorted by position. With no data written yet, the cue index and conclusion have
    // position 0 and come first; in the full file they sit at 20480 and 20575, past 4958, and come
    // last.
    const Entry zeroFirst[] = {{0x25, cuePos}, {0x30, conclusionPos}, {5, 95}, {6, 217}, {7, 396}, {8, 1281},
                               {4, 4941},      {0x20, 4958}};
    const Entry tailLast[] = {{5, 95},   {6, 217},     {7, 396},       {8, 1281},
                              {4, 4941}, {0x20, 4958}, {0x25, cuePos}, {0x30, conclusionPos}};
    const Entry* e = cuePos == 0 ? zeroFirst : tailLast;
    for (std::size_t i = 0; i < 8; ++i) {
        g.u8(23 + 9 * i, e[i].id);
        g.i64(24 + 9 * i, e[i].pos);
    }

    // ECG parameters: 7 + 115.
    g.tag(95, 5, 122);
    std::size_t p = 95 + 7;
    // Sample rate 250 and 2 channels, then 20 f32 amplifications (channel 3 at 2.5) from p + 12
    // and channel codes 1..20 from p + 92, matching FillGoldenHeader.
    g.u16(p + 0, 250);
    g.u8(p + 2, 2);
    g.u8(p + 3, 0);
    g.u32(p + 4, 4);
    g.u32(p + 8, 10000);
    for (std::size_t i = 0; i < 20; ++i)
        g.f32(p + 12 + 4 * i, i == 3 ? 2.5F : 1.0F);
    for (std::size_t i = 0; i < 20; ++i)
        g.u8(p + 92 + i, static_cast<std::uint8_t>(i + 1));
    g.u8(p + 112, 1);
    g.u8(p + 113, 0);
    g.u8(p + 114, 22);

    // Recorder identity: 7 + 172; the model in Windows-1251.
    g.tag(217, 6, 179);
    p = 217 + 7;
    g.raw(p, {0xCA, 0xE0, 0xF0, 0xE4, 0xE8, 0xEE, '-', '7'});
    g.raw(p + 82, {'S', 'N', '1', '2', '3', '4', '5'});
    // The serial number is at p + 82 and the firmware version is an i64 at p + 164.
    g.i64(p + 164, 0x0102030405);

    // Record data: 7 + 878.
    g.tag(396, 7, 885);
    p = 396 + 7;
    // Day, month, a u16 year, hour, minute, second, then u16 milliseconds at p + 7, matching
    // EncodeDateTime({2023, 3, 14, 12, 34, 56, 789}).
    g.raw(p, {14, 3});
    g.u16(p + 2, 2023);
    g.raw(p + 4, {12, 34, 56});
    g.u16(p + 7, 789);
    g.utf16be(p + 9, golden::cComment);
    g.u64(p + 521, 0x1122334455667788ULL);
    g.u8(p + 529, 3);
    g.i32(p + 530, 86400);
    g.u8(p + 534, 2);
    g.utf16be(p + 535, golden::cSender);
    g.f32(p + 855, 5.5F);
    g.f64(p + 859, 50.45);
    g.f64(p + 867, 30.52);
    g.u8(p + 875, 7);
    // The whole-recording test compares this with what SetFlip(true) writes, so true is stored as
    // 0xFFFF.
    g.u16(p + 876, 0xFFFF);

    // Patient: 7 + 3653.
    g.tag(1281, 8, 3660);
    p = 1281 + 7;
    g.utf16be(p + 0, golden::cName);
    g.raw(p + 320, {17, 5});
    g.u16(p + 322, 1980);
    // This byte is 1, yet Gender() reads it as false, the value FillGoldenHeader sets.
    g.u8(p + 324, 1);
    g.u16(p + 325, 172);
    g.u16(p + 327, 68);
    g.utf16be(p + 329, golden::cNote);
    g.utf16be(p + 1353, u"ID-42");
    g.utf16be(p + 1453, u"Київ, вул. Хрещатик 1");
    g.utf16be(p + 1773, u"+380441234567");
    g.utf16be(p + 1833, u"Лікар Коваль");
    g.utf16be(p + 1993, u"Клініка");
    g.utf16be(p + 2313, u"Львів");
    g.utf16be(p + 2633, u"+380322000000");
    g.utf16be(p + 2693, u"extra");
    g.utf16be(p + 3013, u"p@example.org");
    g.utf16be(p + 3333, u"clinic@example.org");

    // Data presence: 7 + 10 (ECG and respiration).
    g.tag(4941, 4, 17);
    g.u8(4948, 1);
    g.u8(4950, 1);

    // Data area: header Size low 32 bits of 7 + area, body the high 32 bits.
    g.tag(4958, 0x20, static_cast<std::uint32_t>(7 + golden::cDataAreaSize));
    g.u32(4965, 0);
    return g;
}

// The whole recording (20,616 bytes).
inline Bytes GoldenRecording() {
    // Real cue and conclusion positions select the tail-last meta-seek order.
    TGoldenBytes g = GoldenHeader(golden::cCueIndexPos, golden::cConclusionPos, golden::cFileSize);

    // Data block 0 at 10,240.
    std::size_t p = 10240;
    // The block's tag size covers the whole 10240-byte slot, header included; the record id
    // follows at +7, and items start at 10249.
    g.tag(p, 0x21, 10240);
    g.u16(p + 7, golden::cRecId);
    // ECG item at 10,249: time 0, 2 channels x 3 frames.
    g.u8(10249, 32);
    g.u32(10250, 0);
    g.u16(10254, 12);
    const std::int16_t ecg[] = {1, -1, 2, -2, 3, -3};
    for (std::size_t i = 0; i < 6; ++i)
        put_i16le(g.b, 10256 + 2 * i, ecg[i]);
    // Beat item at 10,268: beats at 1,000 and 1,800 ms.
    g.u8(10268, 41);
    g.u32(10269, 1000);
    g.u16(10273, 12);
    g.u32(10275, 0);
    g.u16(10279, 75);
    g.u32(10281, 800);
    g.u16(10285, 76);
    // Button item at 10,287: one press at 1,500 ms.
    g.u8(10287, 38);
    g.u32(10288, 1500);
    g.u16(10292, 2);
    g.u16(10294, 0);
    // 10,296 onwards: zeros (the first one ends the run).

    // Cue index at 20,480: Size 0 (not maintained), three lists of one entry.
    p = 20480;
    // The index's own size is left at 0; the byte at +7 counts its lists.
    g.tag(p, 0x25, 0);
    g.u8(p + 7, 3);
    struct Cue {
        std::uint8_t kind;
        std::uint32_t time, length;
        std::int64_t pos;
    };
    // The time length of the beat list is the last offset plus one: 800 + 1 = 801.
    const Cue cues[] = {{32, 0, 3, 10249}, {38, 1500, 1, 10287}, {41, 1000, 801, 10268}};
    p += 8;
    for (const Cue& c : cues) {
        // Each list is 13 fixed bytes (7-byte header, the byte 13 itself, the kind, a u32 entry
        // count) plus 16 per entry: u32 time, u32 length and i64 position.
        g.tag(p, 0x26, 13 + 16);
        g.u8(p + 7, 13);
        g.u8(p + 8, c.kind);
        g.u32(p + 9, 1);
        g.u32(p + 13, c.time);
        g.u32(p + 17, c.length);
        g.i64(p + 21, c.pos);
        // The lists land at 20488, 20517 and 20546, and the last one ends at 20575, where the
        // conclusion begins.
        p += 29;
    }

    // Conclusion at 20,575: 7 + 4 + 2 x 15.
    g.tag(20575, 0x30, 41);
    // A u32 count of UTF-16 units (15), then 30 bytes of text ending at 20616, the file size.
    g.u32(20582, 15);
    g.utf16be(20586, golden::cConclusion);
    return g.b;
}

// Turns the UTF-16 constants into the UTF-8 strings the accessors take and return.
inline std::string U8(std::u16string_view s) {
    return Utf16ToUtf8(s);
}

// Builds the golden recording's header tags through the container's API, in the
// order a recording file creates them.
inline void FillGoldenHeader(TContainer& c) {
    // Store keeps the tags in the order they were created and puts the data-area tag last.
    // Building the cue index and additional info here, even though they stay empty, gives them the
    // two position-0 meta-seek entries.
    auto* ecg = c.BuildTEGAs<TEcgInfo>();
    ecg->SetSampleRate(250);
    ecg->SetChannelCount(2);
    ecg->SetEncodingMethod(0);
    ecg->SetUnitsPermVNumerator(4);
    ecg->SetUnitsPermVDenominator(10000);
    for (int i = 0; i < 20; ++i) {
        ecg->SetChannelAmplification(i, i == 3 ? 2.5F : 1.0F);
        ecg->SetChannelCodes(i, static_cast<std::uint8_t>(i + 1));
    }
    ecg->SetLeadSystem(1);
    ecg->SetReconstructionMethod(0);
    ecg->SetCableCode(22);

    auto* rec = c.BuildTEGAs<TRecorderInfo>();
    rec->SetModel(golden::cModel);
    rec->SetSerialNo(golden::cSerial);
    rec->SetFirmwareVersion(0x0102030405);

    auto* ext = c.BuildTEGAs<TExtendedInfo>();
    ext->SetStartDateTime(EncodeDateTime({2023, 3, 14, 12, 34, 56, 789}));
    ext->SetComment(U8(golden::cComment));
    ext->SetRecordId(0x1122334455667788ULL);
    ext->SetStopStatus(3);
    ext->SetSpecifiedDuration(86400);
    ext->SetRecordPriority(2);
    ext->SetSenderAddress(U8(golden::cSender));
    ext->SetLocation({5.5F, 50.45, 30.52});
    ext->SetStartCode(7);
    ext->SetFlip(true);

    auto* pat = c.BuildTEGAs<TPatientInfo>();
    pat->SetName(U8(golden::cName));
    pat->SetBirthDate(EncodeDate(1980, 5, 17));
    pat->SetGender(false);
    pat->SetHeight(172);
    pat->SetWeight(68);
    pat->SetNote(U8(golden::cNote));
    pat->SetIdCode("ID-42");
    pat->SetAddress("Київ, вул. Хрещатик 1");
    pat->SetPhone("+380441234567");
    pat->SetDoctor("Лікар Коваль");
    pat->SetOrganization("Клініка");
    pat->SetOrganizationAddress("Львів");
    pat->SetOrganizationPhone("+380322000000");
    pat->SetExtra("extra");
    pat->SetEmail("p@example.org");
    pat->SetOrganizationEmail("clinic@example.org");

    auto* presence = c.BuildTEGAs<TDataPresence>();
    presence->SetECGPresence(true);
    presence->SetReSpPresence(true);

    // Makes the tag's size field 7 + 15511, as GoldenHeader writes it.
    c.BuildTEGAs<TClusters>()->ExtendSize(golden::cDataAreaSize);
    c.BuildTEGAs<TCueingData>();
    c.BuildTEGAs<TAdditionalInfo>();
}

// Every header value of the golden recording, read through the accessors.
inline void ExpectGoldenHeader(TContainer& c) {
    auto* ecg = c.BuildTEGAs<TEcgInfo>();
    EXPECT_EQ(ecg->SampleRate(), 250);
    EXPECT_EQ(ecg->ChannelCount(), 2);
    EXPECT_EQ(ecg->UnitsPermVNumerator(), 4U);
    EXPECT_EQ(ecg->UnitsPermVDenominator(), 10000U);
    EXPECT_EQ(ecg->GetChannelAmplification(3), 2.5F);
    EXPECT_EQ(ecg->GetChannelAmplification(19), 1.0F);
    EXPECT_EQ(ecg->GetChannelCodes(19), 20);
    EXPECT_EQ(ecg->LeadSystem(), 1);
    EXPECT_EQ(ecg->ReconstructionMethod(), 0);
    EXPECT_EQ(ecg->CableCode(), 22);

    auto* rec = c.BuildTEGAs<TRecorderInfo>();
    EXPECT_EQ(rec->Model(), golden::cModel);
    EXPECT_EQ(rec->SerialNo(), golden::cSerial);
    EXPECT_EQ(rec->FirmwareVersion(), 0x0102030405);

    auto* ext = c.BuildTEGAs<TExtendedInfo>();
    EXPECT_EQ(DecodeDateTime(ext->StartDateTime()), (TDateTimeParts{2023, 3, 14, 12, 34, 56, 789}));
    EXPECT_EQ(ext->Comment(), U8(golden::cComment));
    EXPECT_EQ(ext->RecordId(), 0x1122334455667788ULL);
    EXPECT_EQ(ext->StopStatus(), 3);
    EXPECT_EQ(ext->SpecifiedDuration(), 86400);
    EXPECT_EQ(ext->RecordPriority(), 2);
    EXPECT_EQ(ext->SenderAddress(), U8(golden::cSender));
    EXPECT_EQ(ext->Location(), (TLocation{5.5F, 50.45, 30.52}));
    EXPECT_EQ(ext->StartCode(), 7);
    EXPECT_TRUE(ext->Flip());

    auto* pat = c.BuildTEGAs<TPatientInfo>();
    EXPECT_EQ(pat->Name(), U8(golden::cName));
    EXPECT_EQ(pat->BirthDate(), EncodeDate(1980, 5, 17));
    EXPECT_FALSE(pat->Gender());
    EXPECT_EQ(pat->Height(), 172);
    EXPECT_EQ(pat->Weight(), 68);
    EXPECT_EQ(pat->Note(), U8(golden::cNote));
    EXPECT_EQ(pat->IdCode(), "ID-42");
    EXPECT_EQ(pat->Address(), "Київ, вул. Хрещатик 1");
    EXPECT_EQ(pat->Phone(), "+380441234567");
    EXPECT_EQ(pat->Doctor(), "Лікар Коваль");
    EXPECT_EQ(pat->Organization(), "Клініка");
    EXPECT_EQ(pat->OrganizationAddress(), "Львів");
    EXPECT_EQ(pat->OrganizationPhone(), "+380322000000");
    EXPECT_EQ(pat->Extra(), "extra");
    EXPECT_EQ(pat->Email(), "p@example.org");
    EXPECT_EQ(pat->OrganizationEmail(), "clinic@example.org");

    auto* presence = c.BuildTEGAs<TDataPresence>();
    EXPECT_TRUE(presence->ECGPresence());
    EXPECT_TRUE(presence->ReSpPresence());
    EXPECT_FALSE(presence->AAPresence());

    EXPECT_EQ(c.BuildTEGAs<TClusters>()->DataAreaSize(), golden::cDataAreaSize);
}

} // namespace kestrova::test
