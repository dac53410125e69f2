/*
 * Checks the fixed 16,512-byte info record against a buffer laid out by hand from the documented
 * offsets. A sample record must encode to exactly those bytes, and the bytes must decode and
 * encode back unchanged. The decoded record must then read back through TFileInfo's accessors.
 * Further tests show that short buffers are refused and that text fields, stored as UTF-16LE, end
 * at the first zero unit or at the field's end. They also show that written comments are cut
 * without splitting a surrogate pair, and that the flip array is read from its first byte and
 * written whole.
 */
#include "base/TextCodec.h"
#include "platform/vadazo/VadAzo.h"

#include <gtest/gtest.h>

using namespace kestrova;

namespace {

// The member pointer lets one table fill SampleRecord through r.*t.Field and place the same text
// at Offset in GoldenRecord.
struct TTextField {
    std::size_t Offset;
    TFileInfoText TFileInfoRec::*Field;
    const char* Text;
};

// Every text field with its documented offset and a distinct text.
const TTextField cTextFields[] = {
    {32, &TFileInfoRec::rRecorderModel, "Кардио-7"},
    {1'056, &TFileInfoRec::rRecorderSerialNo, "SN-0042"},
    {2'080, &TFileInfoRec::rName, "Іваненко Петро"},
    {3'124, &TFileInfoRec::rNote, "note"},
    {4'148, &TFileInfoRec::rIdCode, "id-77"},
    {5'172, &TFileInfoRec::rAddress, "Київ, вул. Садова 1"},
    {6'196, &TFileInfoRec::rPhone, "+380 44 000 00 00"},
    {7'220, &TFileInfoRec::rDoctor, "Dr. Koval"},
    {8'244, &TFileInfoRec::rOrganization, "Clinic"},
    {9'268, &TFileInfoRec::rOrganizationAddress, "Main st. 2"},
    {10'292, &TFileInfoRec::rOrganizationPhone, "12345"},
    {11'316, &TFileInfoRec::rExtra, "extra 😀"},
    {12'360, &TFileInfoRec::rRecordComment, "comment"},
    {13'384, &TFileInfoRec::rEmail, "p@example.org"},
    {14'408, &TFileInfoRec::rOrganizationEmail, "clinic@example.org"},
    {15'436, &TFileInfoRec::rSenderAddress, "sender@example.org"},
};

// Each numeric field gets a distinct value. The negative weight and firmware code check signs, and
// the record id's distinct bytes show the byte order.
TFileInfoRec SampleRecord() {
    TFileInfoRec r;
    r.rVersion = 1;
    r.rEcgMeasFreq = 500;
    r.rEcgChannelCount = 12;
    r.rOneMillivoltValue = 204.8F;
    r.rEcgLeadSystem = 1;
    r.rEcgLength = 1'799'999;
    r.rStartRecordTime = 45'000.5;
    r.rBirthDate = 30'000.0;
    r.rGender = 1;
    r.rHeight = 182;
    r.rWeight = -3;
    r.rRecordId = 0x0102030405060708ULL;
    r.rCableCode = 22;
    r.rStopStatus = 2;
    r.rSpecifiedDuration = 86'400;
    r.rRecordPriority = 3;
    r.rLocation = TLocation{12.5F, 50.45, 30.52};
    r.rStartCode = 9;
    r.rFlip.fill(1);
    r.rRecorderFwVersionCode = -0x0A0B0C0D0E0F1011LL;
    for (const TTextField& t : cTextFields)
        StringToByteArray(t.Text, r.*t.Field);
    return r;
}

// The same record laid out by hand from the documented offsets.
Bytes GoldenRecord() {
    // Starts as 16,512 zero bytes, so each byte not written below must encode as zero. A text
    // field takes 1,024 bytes (512 UTF-16 units), so text fields usually lie 1,024 apart. Where
    // numbers come between, the gap grows: 2,080 + 1,024 = 3,104 holds birth date, gender, height
    // and weight (8 + 4 + 4 + 4) before the note at 3,124. The firmware code at 16,504 ends the
    // record at 16,512.
    Bytes g(16'512, 0);
    put_i32le(g, 0, 1);
    put_i32le(g, 4, 500);
    put_i32le(g, 8, 12);
    put_f32le(g, 12, 204.8F);
    put_i32le(g, 16, 1);
    put_i32le(g, 20, 1'799'999);
    put_f64le(g, 24, 45'000.5);
    put_f64le(g, 3'104, 30'000.0);
    put_i32le(g, 3'112, 1);
    put_i32le(g, 3'116, 182);
    put_i32le(g, 3'120, -3);
    put_u64le(g, 12'340, 0x0102030405060708ULL);
    put_i32le(g, 12'348, 22);
    put_i32le(g, 12'352, 2);
    put_i32le(g, 12'356, 86'400);
    put_i32le(g, 15'432, 3);
    put_f32le(g, 16'460, 12.5F); // 4 bytes of alignment follow
    put_f64le(g, 16'468, 50.45);
    put_f64le(g, 16'476, 30.52);
    put_i32le(g, 16'484, 9);
    for (std::size_t i = 0; i < 16; ++i)
        put_u8(g, 16'488 + i, 1);
    put_i64le(g, 16'504, -0x0A0B0C0D0E0F1011LL);
    for (const TTextField& t : cTextFields) {
        // UTF-8 is converted to UTF-16 units and then to little-endian bytes. The emoji in the
        // extra text becomes a surrogate pair, and the rest of each field stays zero.
        const Bytes text = EncodeUtf16Le(Utf8ToUtf16(t.Text));
        std::copy(text.begin(), text.end(), g.begin() + static_cast<std::ptrdiff_t>(t.Offset));
    }
    return g;
}

} // namespace

TEST(FileInfoRec, EveryFieldLiesAtItsDocumentedOffset) {
    const Bytes golden = GoldenRecord();
    // The sample must encode to the hand-made bytes; decoding them and encoding again must give
    // them back unchanged.
    EXPECT_EQ(EncodeRecord(SampleRecord()), golden);

    const TFileInfoRec back = DecodeRecord<TFileInfoRec>(golden);
    EXPECT_EQ(EncodeRecord(back), golden);
    const TFileInfo info(back);
    EXPECT_EQ(info.Version(), 1);
    EXPECT_EQ(info.EcgMeasFreq(), 500);
    EXPECT_EQ(info.EcgChannelCount(), 12);
    EXPECT_FLOAT_EQ(info.OneMillivoltValue(), 204.8F);
    EXPECT_EQ(info.EcgLeadSystem(), 1);
    EXPECT_EQ(info.EcgLength(), 1'799'999);
    EXPECT_DOUBLE_EQ(info.StartRecordTime(), 45'000.5);
    EXPECT_DOUBLE_EQ(info.BirthDate(), 30'000.0);
    EXPECT_EQ(info.Gender(), 1);
    EXPECT_EQ(info.Height(), 182);
    EXPECT_EQ(info.Weight(), -3);
    EXPECT_EQ(info.RecordId(), 0x0102030405060708ULL);
    EXPECT_EQ(info.CableCode(), 22);
    EXPECT_EQ(info.StopStatus(), 2);
    EXPECT_EQ(info.SpecifiedDuration(), 86'400);
    EXPECT_EQ(info.RecordPriority(), 3);
    EXPECT_EQ(info.Location(), (TLocation{12.5F, 50.45, 30.52}));
    EXPECT_EQ(info.StartCode(), 9);
    // True because the first flip byte is 1.
    EXPECT_TRUE(info.Flip());
    EXPECT_EQ(info.RecorderFwVersionCode(), -0x0A0B0C0D0E0F1011LL);
    const std::pair<std::string, std::string> texts[] = {{info.RecorderModel(), "Кардио-7"},
                                                         {info.RecorderSerialNo(), "SN-0042"},
                                                         {info.Name(), "Іваненко Петро"},
                                                         {info.Note(), "note"},
                                                         {info.IdCode(), "id-77"},
                                                         {info.Address(), "Київ, вул. Садова 1"},
                                                         {info.Phone(), "+380 44 000 00 00"},
                                                         {info.Doctor(), "Dr. Koval"},
                                                         {info.Organization(), "Clinic"},
                                                         {info.OrganizationAddress(), "Main st. 2"},
                                                         {info.OrganizationPhone(), "12345"},
                                                         {info.Extra(), "extra 😀"},
                                                         {info.RecordComment(), "comment"},
                                                         {info.Email(), "p@example.org"},
                                                         {info.OrganizationEmail(), "clinic@example.org"},
                                                         {info.SenderAddress(), "sender@example.org"}};
    for (const auto& [got, expected] : texts)
        EXPECT_EQ(got, expected);
}

TEST(FileInfoRec, ShortBuffersAreRefused) {
    // One byte short of the record's 16,512; both encoding into it and decoding from it throw.
    Bytes small(16'511);
    EXPECT_THROW(EncodeRecord(TFileInfoRec{}, small), EStreamError);
    EXPECT_THROW(DecodeRecord<TFileInfoRec>(small), EStreamError);
}

TEST(FileInfo, TextFieldsEndAtTheFirstZeroOrAtTheFieldEnd) {
    TFileInfoRec r;
    // 512 characters fill the field: no zero character, the text ends with the field.
    const std::string full(512, 'x');
    // 512 units fill all 1,024 bytes of the field.
    StringToByteArray(full, r.rNote);
    EXPECT_EQ(TFileInfo(r).Note(), full);
    // Bytes after the first zero character are not text.
    r.rName.fill(0);
    // Unit 0 holds A, unit 1 (bytes 2 and 3) stays zero, and unit 2 at byte 4 holds B, so only "A"
    // is read.
    put_u16le(r.rName, 0, u'A');
    put_u16le(r.rName, 4, u'B');
    EXPECT_EQ(TFileInfo(r).Name(), "A");
}

TEST(FileInfo, WrittenCommentsAreCutToTheFieldWithoutSplittingASurrogatePair) {
    TFileInfo info{TFileInfoRec{}};
    // 600 characters are cut to the field's 512 units.
    info.SetRecordComment(std::string(600, 'c'));
    EXPECT_EQ(info.RecordComment(), std::string(512, 'c'));
    // 511 units and a pair that would need 513: the pair is left out whole.
    info.SetRecordComment(std::string(511, 'c') + "😀");
    // 511 + 2 = 513 units, one past the field, so both halves of the pair are dropped, not just
    // the second.
    EXPECT_EQ(info.RecordComment(), std::string(511, 'c'));
    info.SetRecordComment("short");
    EXPECT_EQ(info.RecordComment(), "short"); // the longer text before is zero-filled away
}

TEST(FileInfo, FlipReadsTheFirstByteAndWritesAllSixteen) {
    TFileInfoRec r;
    // Only the first byte is read, so a set second byte alone reads false.
    r.rFlip[1] = 1;
    EXPECT_FALSE(TFileInfo(r).Flip());
    r.rFlip[0] = 1;
    EXPECT_TRUE(TFileInfo(r).Flip());

    TFileInfo info{TFileInfoRec{}};
    info.SetFlip(true);
    // SetFlip writes all sixteen bytes, both when setting and when clearing.
    for (std::uint8_t b : info.FileInfoRec().rFlip)
        EXPECT_EQ(b, 1);
    info.SetFlip(false);
    for (std::uint8_t b : info.FileInfoRec().rFlip)
        EXPECT_EQ(b, 0);
}
