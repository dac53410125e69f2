// The recorder's records, byte for byte as laid out in the record tables (the expected
// bytes are written out by hand here, never produced by our own writers), the filter
// code, the capability tests by model, the patient record and the ECG-module records.

#include "link/EcgModuleTypes.h"
#include "link/QebComRecords.h"
#include "sim/SimFrame.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Joins the parts in the given order, so a wire record can be written out field by field. An empty
// list gives empty Bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes Zeros(std::size_t n) {
    return Bytes(n, 0);
}
// Builds a fixed-width text field. Copying stops at the text's terminating zero or at size, so
// longer text is cut and shorter text is zero-padded.
Bytes Ascii(const char* text, std::size_t size) {
    Bytes b(size, 0);
    for (std::size_t i = 0; text[i] != 0 && i < size; ++i)
        b[i] = static_cast<std::uint8_t>(text[i]);
    return b;
}
// Lays out the value sim::SimCrc32 gives for covered, least significant byte first, as the
// expected checksum tail of a module record.
Bytes Crc(const Bytes& covered) {
    const std::uint32_t c = sim::SimCrc32(covered);
    return {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)};
}
// The same field as Ascii, but in the std::array form that fields such as
// TIdentificationData::Name use.
std::array<std::uint8_t, 32> Name32(const char* text) {
    std::array<std::uint8_t, 32> a{};
    const Bytes b = Ascii(text, 32);
    std::copy(b.begin(), b.end(), a.begin());
    return a;
}

// ---- Fixed records: decode the hand-laid bytes, encode back to them ------------------

TEST(ProtocolRecords, RecorderInformation) {
    // Multi-byte fields are little-endian. For example, {0x64, 0xA0} is 0xA064 = 41060, and {0x0C,
    // 0x03, 0xE7, 0x07} is day 12, month 3, year 0x07E7 = 2023. The parts add up to 32 + 2 + 1 + 4
    // + 2 + 1 + 4 + 2 + 1 + 1 = 50 bytes.
    const Bytes wire = Cat({Ascii("  Kestrel 60", 32),
                            {0x64, 0xA0},
                            {0x02},
                            {0x04, 0x03, 0x02, 0x01},
                            {0x05, 0x02},
                            {0x03},
                            {0x0C, 0x03, 0xE7, 0x07},
                            {0x02, 0x01},
                            {0x02},
                            {0x07}});
    // This pins cSize to the hand-laid bytes, so any change to the record's size fails here before
    // any field is compared.
    ASSERT_EQ(wire.size(), TRecInfoRec::cSize);
    const TRecInfoRec r = DecodeRecordZeroFilled<TRecInfoRec>(wire);
    EXPECT_EQ(r.rModel, 41060);
    EXPECT_EQ(r.rModification, 2);
    EXPECT_EQ(r.rSerial, 0x01020304u);
    EXPECT_EQ(r.rFWVersion, 0x0205);
    EXPECT_EQ(r.rProtocolVersion, 3);
    EXPECT_EQ(r.rManufDate, (TRecDateRec{12, 3, 2023}));
    EXPECT_EQ(r.rFwEcgModuleVersion, 0x0102);
    EXPECT_EQ(r.rEcgModuleProtoVersion, 2);
    EXPECT_EQ(r.rManufacturer, 7);
    // The stored name has two leading spaces and zero padding, and ModelName drops both.
    EXPECT_EQ(r.ModelName(), "Kestrel 60");
    EXPECT_EQ(EncodeRecord(r), wire);

    // A reply of 40 bytes leaves the fields from offset 40 on zero (and half of rFWVersion).
    const TRecInfoRec cut = DecodeRecordZeroFilled<TRecInfoRec>(ByteSpan(wire).first(40));
    EXPECT_EQ(cut.rFwEcgModuleVersion, 0);
    EXPECT_EQ(cut.rEcgModuleProtoVersion, 0);
    EXPECT_EQ(cut.rManufacturer, 0);
    // rSerial occupies offsets 35 to 38, wholly inside the 40 bytes, so it equals the full decode.
    EXPECT_EQ(cut.rSerial, r.rSerial);
    // rFWVersion occupies offsets 39 and 40, so only its low byte 0x05 arrived.
    EXPECT_EQ(cut.rFWVersion, 0x0005);
    // Bytes past the record are ignored.
    EXPECT_EQ(DecodeRecordZeroFilled<TRecInfoRec>(Cat({wire, {0xEE, 0xEE}})), r);
}

TEST(ProtocolRecords, ConfigurationEcgHolterStateIdentificationBatteryFileSystemEntry) {
    {
        // Date as day, month, little-endian year (0x07E8 = 2024), then hour, minute, second, two
        // language characters, three single bytes, and a little-endian 0x012C = 300.
        const Bytes wire = {0x11, 0x05, 0xE8, 0x07, 0x0A, 0x14, 0x1E, 'E', 'N', 0x01, 0x0A, 0x01, 0x2C, 0x01};
        const TConfigurationRec r = DecodeRecordZeroFilled<TConfigurationRec>(wire);
        EXPECT_EQ(r.rDate, (TRecDateRec{17, 5, 2024}));
        EXPECT_EQ(r.rTime, (TRecTimeRec{10, 20, 30}));
        EXPECT_EQ(r.rLangCode, (std::array<std::uint8_t, 2>{'E', 'N'}));
        EXPECT_EQ(r.rBeep, 1);
        EXPECT_EQ(r.rShutdownTimer, 10);
        EXPECT_EQ(r.rShutdownTimerActive, 1);
        EXPECT_EQ(r.rScreenOffTime, 300);
        EXPECT_EQ(EncodeRecord(r), wire);
    }
    {
        // The 32-bit fields are little-endian: 0x03, 0x0A, 0, 0 is 0x0A03 and 0x58, 0x02, 0, 0 is
        // 600.
        const Bytes wire = {0xF4, 0x01, 0x0B, 0x03, 0x0A, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x01, 0x02};
        const TEcgParamsRec r = DecodeRecordZeroFilled<TEcgParamsRec>(wire);
        EXPECT_EQ(r, (TEcgParamsRec{500, 11, 0x0A03, 600, 1, 2}));
        EXPECT_EQ(EncodeRecord(r), wire);
    }
    {
        // 0x00FA is 250 and 0x80, 0x51, 0x01, 0x00 is 0x15180 = 86400.
        const Bytes wire = {0xFA, 0x00, 0x09, 0x03, 0x0A, 0x00, 0x00, 0x80, 0x51, 0x01, 0x00, 0x01};
        const THolterParamsRec r = DecodeRecordZeroFilled<THolterParamsRec>(wire);
        EXPECT_EQ(r, (THolterParamsRec{250, 9, 0x0A03, 86400, 1}));
        EXPECT_EQ(EncodeRecord(r), wire);
    }
    {
        // A seven-byte date-time, then a 32-bit 0x0E10 = 3600, then one byte.
        const Bytes wire = {0x11, 0x05, 0xE8, 0x07, 0x0A, 0x14, 0x1E, 0x10, 0x0E, 0x00, 0x00, 0x04};
        const TRecordingState r = DecodeRecordZeroFilled<TRecordingState>(wire);
        EXPECT_EQ(r, (TRecordingState{{17, 5, 2024, 10, 20, 30}, 3600, 4}));
        EXPECT_EQ(EncodeRecord(r), wire);
    }
    {
        // A 32-byte name, four 32-bit little-endian words, then day, month and a 16-bit year
        // (0x07E9 = 2025): 52 bytes in all.
        const Bytes wire = Cat({Ascii("K", 32),
                                {0x6E, 0xA0, 0, 0},
                                {3, 0, 0, 0},
                                {0xEF, 0xCD, 0xAB, 0},
                                {7, 0, 0, 0},
                                {1, 2, 0xE9, 0x07}});
        // Built field by field, because here encoding is checked first and decoding must then give
        // back the same struct.
        TIdentificationData id;
        id.Name = Name32("K");
        id.Model = 41070;
        id.Modification = 3;
        id.Serial = 0xABCDEF;
        id.Manufacturer = 7;
        id.Day = 1;
        id.Month = 2;
        id.Year = 2025;
        EXPECT_EQ(EncodeRecord(id), wire);
        EXPECT_EQ(DecodeRecordZeroFilled<TIdentificationData>(wire), id);
    }
    {
        // A 16-bit 0x0F3C = 3900 followed by two single bytes.
        const Bytes wire = {0x3C, 0x0F, 0x50, 0x02};
        EXPECT_EQ(DecodeRecordZeroFilled<TBatteryRec>(wire), (TBatteryRec{3900, 80, 2}));
        EXPECT_EQ(EncodeRecord(TBatteryRec{3900, 80, 2}), wire);
    }
    {
        // The 64-bit field holds 0x100000000, whose only set bit lies in the high word, so
        // dropping the high half would show. The last 32-bit field is signed, which is why all
        // 0xFF bytes decode to -1.
        const Bytes wire = {0, 0, 0, 0, 1, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        const TFileSystemInfoRec r = DecodeRecordZeroFilled<TFileSystemInfoRec>(wire);
        EXPECT_EQ(r, (TFileSystemInfoRec{0x100000000LL, 16, -1}));
        EXPECT_EQ(EncodeRecord(r), wire);
    }
    {
        // A 32-byte name, a 32-bit size 0x00012345, then the seven-byte date-time.
        const Bytes wire = Cat(
            {Ascii("REC0001.ZAR", 32), {0x45, 0x23, 0x01, 0x00}, {0x11, 0x05, 0xE8, 0x07, 0x0A, 0x14, 0x1E}});
        const TFileEntryRec e = DecodeRecordZeroFilled<TFileEntryRec>(wire);
        EXPECT_EQ(e.rSize, 0x12345u);
        EXPECT_EQ(e.rTime, (TDateTimeRec{17, 5, 2024, 10, 20, 30}));
        EXPECT_EQ(EncodeRecord(e), wire);
        // FromEntry turns the padded name into a string and the date-time into the double that
        // EncodeDateTime gives. The record stores day, month, year, while EncodeDateTime takes
        // year, month, day.
        const TRecFileInfo info = TRecFileInfo::FromEntry(e);
        EXPECT_EQ(info.rName, "REC0001.ZAR");
        EXPECT_EQ(info.rFileSize, 0x12345);
        EXPECT_DOUBLE_EQ(info.rFileTime, EncodeDateTime({2024, 5, 17, 10, 20, 30, 0}));
    }
}

// February 31 forms no date, so rFileTime falls to 0. Hour 25 forms no time, so only the date part
// is kept.
TEST(ProtocolRecords, FileEntryTimeThatFormsNoDateOrNoTime) {
    TFileEntryRec e;
    e.rTime = {31, 2, 2024, 10, 0, 0};
    EXPECT_EQ(TRecFileInfo::FromEntry(e).rFileTime, 0);
    e.rTime = {17, 5, 2024, 25, 0, 0};
    EXPECT_DOUBLE_EQ(TRecFileInfo::FromEntry(e).rFileTime, EncodeDate(2024, 5, 17));
}

// ---- Filters and capabilities ---------------------------------------------------------

TEST(ProtocolRecords, FilterCodeBitsAndRoundTrip) {
    // 0x0A03 = 0x0800 | 0x0200 | 0x0002 | 0x0001, the bits of the four filters expected according
    // to the table below.
    EXPECT_EQ(FiltersFromCode(0x0A03), (TFiltersModule{ftLF, ftAC50, ftHF01, ftFQRS}));
    const struct {
        std::uint32_t bit;
        TFilterModule filter;
    } table[] = {{0x0001, ftLF},     {0x0002, ftAC50}, {0x0004, ftAC60},   {0x0008, ftADS},
                 {0x0010, ftF25},    {0x0020, ftF35},  {0x0040, ftHF005},  {0x0080, ftHF001},
                 {0x0100, ftHF0005}, {0x0200, ftHF01}, {0x0400, ftFinger}, {0x0800, ftFQRS}};
    // Each single bit must map to exactly one filter and back again.
    for (const auto& row : table) {
        EXPECT_EQ(FiltersFromCode(row.bit), TFiltersModule{row.filter}) << row.bit;
        EXPECT_EQ(FilterCodeFromFilters(TFiltersModule{row.filter}), row.bit);
    }
    EXPECT_EQ(FiltersFromCode(0xFFFFF000u), TFiltersModule{}); // bits above the table mean nothing
    // All 4096 combinations of the twelve bits round-trip, so no two filters share a bit and no
    // bit is lost in either direction.
    for (std::uint32_t code = 0; code < 0x1000; ++code)
        ASSERT_EQ(FilterCodeFromFilters(FiltersFromCode(code)), code);
}

// Rows 0 and 41050 are models that get no capability at all. Flash capacity is nonzero only in the
// two Holter rows: 134217728 = 128 MiB and 268435456 = 256 MiB.
TEST(ProtocolRecords, CapabilitiesByModel) {
    const struct {
        std::uint16_t model;
        bool holter, study, saveParams, compress;
        std::int64_t flash;
    } table[] = {
        {41020, false, true, true, false, 0},       {41021, false, true, true, false, 0},
        {41022, false, true, true, true, 0},        {41033, false, true, true, false, 0},
        {41034, false, true, true, true, 0},        {41035, false, true, true, true, 0},
        {41040, true, true, true, true, 134217728}, {41060, false, true, true, true, 0},
        {41070, true, true, true, true, 268435456}, {0, false, false, false, false, 0},
        {41050, false, false, false, false, 0},
    };
    for (const auto& row : table) {
        // Only rModel is set, so every answer here is decided by the model number.
        TRecInfoRec r;
        r.rModel = row.model;
        EXPECT_EQ(r.SupportHolter(), row.holter) << row.model;
        EXPECT_EQ(r.SupportStudy(), row.study) << row.model;
        EXPECT_EQ(r.SupportSaveParams(), row.saveParams) << row.model;
        EXPECT_EQ(r.SupportCompressEcg(), row.compress) << row.model;
        EXPECT_EQ(r.FlashCapacity(), row.flash) << row.model;
    }
}

// ---- Patient record -------------------------------------------------------------------

TEST(ProtocolRecords, PatientRecordWithEmptyTextsIs24Bytes) {
    TRecPatientInfoRec p;
    p.Birthdate = EncodeDate(1980, 2, 29);
    p.Gender = true;
    p.Height = 170;
    p.Weight = 65;
    // 0xC3 leads the record. Then come the day (0x1D = 29), the month, the little-endian year
    // 0x07BC = 1980, a gender byte that is 0 for true, and the 16-bit height 170 and weight 65.
    // The 14 zeros are seven empty text counts: 10 + 14 = 24 bytes.
    const Bytes wire = Cat({{0xC3, 0x1D, 0x02, 0xBC, 0x07, 0x00, 0xAA, 0x00, 0x41, 0x00}, Zeros(14)});
    EXPECT_EQ(EncodePatientRecord(p), wire);
    TRecPatientInfoRec back;
    // DecodePatientRecord takes the body without the leading 0xC3 that EncodePatientRecord writes.
    EXPECT_TRUE(DecodePatientRecord(ByteSpan(wire).subspan(1), back));
    EXPECT_EQ(back, p);
}

TEST(ProtocolRecords, PatientTextsAreCountedBigEndianUtf16) {
    TRecPatientInfoRec p;
    p.Birthdate = EncodeDate(2000, 1, 2);
    p.Gender = false;
    p.Name = "\xD0\x98\xD0\xB2"; // "Ив"
    p.Email = "a@b";
    // Gender false encodes as 1. Each text is a little-endian 16-bit count of UTF-16 units
    // followed by the units, high byte first. The first text is the name with two units, the next
    // five are empty, and the last, the e-mail, holds 3 units = 6 bytes.
    const Bytes wire = Cat({{0xC3, 0x02, 0x01, 0xD0, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00},
                            {0x02, 0x00, 0x04, 0x18, 0x04, 0x32},
                            Zeros(10),
                            {0x03, 0x00, 0x00, 'a', 0x00, '@', 0x00, 'b'}});
    EXPECT_EQ(EncodePatientRecord(p), wire);
    TRecPatientInfoRec back;
    EXPECT_TRUE(DecodePatientRecord(ByteSpan(wire).subspan(1), back));
    EXPECT_EQ(back, p);
}

TEST(ProtocolRecords, PatientReplyThatRunsPastItsEndKeepsTheTextsBefore) {
    // Without the 0xC3 the fixed fields take 9 bytes. The name then holds one unit, and the next
    // text claims 32767 units = 65534 bytes while only 2 follow.
    const Bytes body = Cat({{0x1F, 0x0D, 0x6C, 0x07, 0x00, 0xAA, 0x00, 0x41, 0x00},
                            {0x01, 0x00, 0x00, 'A'},
                            {0xFF, 0x7F, 0x00, 'B'}}); // Note claims 32,767 units
    TRecPatientInfoRec p;
    // The overrun makes the decode fail, yet the fields parsed before it stay set and the texts
    // after it stay empty.
    EXPECT_FALSE(DecodePatientRecord(body, p));
    EXPECT_EQ(p.Name, "A");
    EXPECT_EQ(p.Note, "");
    EXPECT_EQ(p.Email, "");
    // Day 0x1F with month 0x0D forms no date, so the birthdate falls back to 1900-01-01.
    EXPECT_DOUBLE_EQ(p.Birthdate, EncodeDate(1900, 1, 1)); // 31 December month 13 is no date
    EXPECT_TRUE(p.Gender);
    EXPECT_EQ(p.Height, 170);

    // Cut inside the fixed fields: what came is taken, nothing read past the end.
    for (std::size_t n = 0; n < 9; ++n) {
        TRecPatientInfoRec cut;
        EXPECT_FALSE(DecodePatientRecord(ByteSpan(body).first(n), cut)) << n;
        EXPECT_EQ(cut.Weight, 0);
    }
}

TEST(ProtocolRecords, PatientFieldsThatDoNotFitRaise) {
    TRecPatientInfoRec p;
    // 70000 does not fit the 16-bit height field.
    p.Height = 70000;
    EXPECT_THROW(EncodePatientRecord(p), ERangeError);
    p.Height = 0;
    // 65536 units overflow the 16-bit text count, while 65535 still fit. Each 'x' becomes one
    // 2-byte unit, so the size is 24 + 2 * 65535.
    p.Note = std::string(65536, 'x');
    EXPECT_THROW(EncodePatientRecord(p), ERangeError);
    p.Note = std::string(65535, 'x');
    EXPECT_EQ(EncodePatientRecord(p).size(), 24u + 2 * 65535);
}

TEST(ProtocolRecords, AnsiTextsAreTrimmedAndCut) {
    // Neither the leading space and tab nor the zeros and space after the text reach the result.
    // The three bytes come back as two-byte UTF-8 characters.
    const Bytes field = {' ', 0x09, 0xCA, 0xE5, 0xF1, 0x00, 0x00, ' '}; // "Кес" in Windows-1251
    EXPECT_EQ(AnsiBytesToString(field), "\xD0\x9A\xD0\xB5\xD1\x81");
    // The 0xEE fill shows that every byte of out is written. Text is cut to the buffer's size, and
    // shorter text zero-fills the rest.
    Bytes out(4, 0xEE);
    StringToAnsiBytes("ABCDEF", out);
    EXPECT_EQ(out, (Bytes{'A', 'B', 'C', 'D'}));
    StringToAnsiBytes("AB", out);
    EXPECT_EQ(out, (Bytes{'A', 'B', 0, 0}));
}

// ---- Requests -------------------------------------------------------------------------

TEST(ProtocolRecords, RequestPayloads) {
    // Each request starts with its record code. 258 appears little-endian as 0x02, 0x01. The
    // 40-character name is cut to 32 bytes. 0x01020304 and 8192 = 0x2000 follow as little-endian
    // 32-bit words. The firmware block carries its address and its data length (2) as
    // little-endian 32-bit words ahead of the data.
    EXPECT_EQ(CommandRequest(0x69), (Bytes{0x1A, 0x69, 0x00}));
    EXPECT_EQ(FileInfoRequest(258), (Bytes{0xC8, 0x02, 0x01}));
    EXPECT_EQ(HolterFileInfoRequest(), (Bytes{0xCB, 0x01, 0x00}));
    EXPECT_EQ(FilePortionRequest(std::string(40, 'N'), 0x01020304, 8192),
              Cat({{0xC6}, Bytes(32, 'N'), {0x04, 0x03, 0x02, 0x01}, {0x00, 0x20, 0x00, 0x00}}));
    EXPECT_EQ(FilePortionRequest("A.ZAR", 0, 1), Cat({{0xC6}, Ascii("A.ZAR", 32), Zeros(4), {1, 0, 0, 0}}));
    EXPECT_EQ(FirmwareBlockRequest(0x80000400u, Bytes{0xAA, 0xBB}),
              (Bytes{0xAC, 0x00, 0x04, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}));
    EXPECT_EQ(RecordRequest(0xC9, Bytes{4}), (Bytes{0xC9, 0x04}));
}

// ---- ECG-module records ---------------------------------------------------------------

TEST(EcgModuleRecords, ConfigurationRecordLayout) {
    TEcgModuleSetup s;
    s.MeasFreq = 500;
    s.Filters = {ftLF, ftHF001, ftADS, ftAC60};
    s.GainCode = 3;
    s.ElectrodesEnable = true;
    // Offsets 0 to 3, then 4 to 19, then byte 20, then 21 to 37 zeroed, then 38 to 43. 0x81 at
    // byte 40 is ftHF001's 0x01 combined with ftADS's 0x80, as in the table of the next test.
    Bytes covered = Cat({{0x01, 0x07, 0x04, 0x03},
                         {0, 3, 0, 3, 0, 3, 0, 3, 0, 3, 0, 3, 0, 3, 0, 3},
                         {0x01},
                         Zeros(17),
                         {0x0A, 0x02, 0x81, 0x01, 0x01, 0x00}});
    ASSERT_EQ(covered.size(), 44u);
    // A false second argument appends the checksum, and true puts four zero bytes in its place: 48
    // bytes either way.
    EXPECT_EQ(EcgSetupRecord(s, false), Cat({covered, Crc(covered)}));
    EXPECT_EQ(EcgSetupRecord(s, true), Cat({covered, Zeros(4)}));
}

TEST(EcgModuleRecords, ConfigurationCodesForRatesAndFilters) {
    const struct {
        std::int32_t rate;
        TFiltersModule filters;
        std::uint8_t b20, b40, b41, b42, b43;
    } table[] = {
        {250, {}, 2, 0x00, 2, 1, 0x00},
        {250, {ftLF}, 0, 0x00, 2, 1, 0x00},
        {500, {}, 3, 0x00, 2, 1, 0x00},
        {1000, {ftLF}, 4, 0x00, 2, 1, 0x00},
        {300, {ftLF}, 0, 0x00, 2, 1, 0x00},
        {250, {ftHF0005, ftHF001, ftAC50, ftAC60}, 2, 0x02, 0, 1, 0x00},
        {250, {ftHF001, ftHF005}, 2, 0x01, 2, 1, 0x00},
        {250, {ftHF005, ftHF01, ftADS}, 2, 0x80, 2, 1, 0x00},
        {250, {ftHF01, ftFinger}, 2, 0x03, 2, 0, 0x00},
        {250, {ftF25, ftF35, ftFQRS}, 2, 0x00, 2, 1, 0x70},
        {250, {ftF35}, 2, 0x00, 2, 1, 0x20},
    };
    // With GainCode and ElectrodesEnable left at their defaults, bytes 2 and 3 stay zero. Where
    // several high-pass filters are set, only one decides byte 40, for example ftHF001 with
    // ftHF005 gives 0x01. ftF25, ftF35 and ftFQRS together set 0x70 in byte 43, and ftF35 alone
    // sets 0x20.
    for (const auto& row : table) {
        TEcgModuleSetup s;
        s.MeasFreq = row.rate;
        s.Filters = row.filters;
        const Bytes r = EcgSetupRecord(s, true);
        EXPECT_EQ(r[20], row.b20) << row.rate << " " << row.filters.Word();
        EXPECT_EQ(r[40], row.b40) << row.filters.Word();
        EXPECT_EQ(r[41], row.b41) << row.filters.Word();
        EXPECT_EQ(r[42], row.b42) << row.filters.Word();
        EXPECT_EQ(r[43], row.b43) << row.filters.Word();
        EXPECT_EQ(r[2], 0);
        EXPECT_EQ(r[3], 0);
    }
}

TEST(EcgModuleRecords, AcquisitionDataRequestAndWrapper) {
    // Code 0x02, then a byte that is 1 to start and 0 to stop, then two zeros, then the checksum
    // or four zeros.
    const Bytes start = {0x02, 0x01, 0x00, 0x00};
    EXPECT_EQ(EcgAcquireRecord(true, false), Cat({start, Crc(start)}));
    const Bytes stop = {0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(EcgAcquireRecord(false, true), Cat({stop, Zeros(4)}));
    // Code 0x03, three zeros, then the sample 0x12345678 little-endian.
    const Bytes rq = {0x03, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(EcgDataRequestRecord(0x12345678, false), Cat({rq, Crc(rq)}));
    // The wrapper puts 0xB1, 0x02, 0x03 first, then 2396 = 0x095C and 1000 = 0x03E8 little-endian,
    // then the payload.
    EXPECT_EQ(EcgModuleTransaction(Bytes{0xAA}, 2396),
              (Bytes{0xB1, 0x02, 0x03, 0x5C, 0x09, 0xE8, 0x03, 0xAA}));
}

TEST(EcgModuleRecords, DataRecordKeepsTheRecordAsReceived) {
    // Start sample at offsets 1 to 4, 16-bit leads and heart rate at 5 and 7, offsets and counts
    // from 9 to 17, the 16-bit ECG count at 14, and the checksum in the last four bytes received
    // (56 to 59).
    Bytes r(60, 0);
    r[0] = 0x85;
    put_u32le(r, 1, 70000);
    put_u16le(r, 5, 0x00F0);
    put_u16le(r, 7, 0x8048);
    r[9] = 18;
    r[10] = 2;
    r[11] = 22;
    r[12] = 1;
    r[13] = 24;
    put_u16le(r, 14, 8);
    r[16] = 40;
    r[17] = 3;
    put_u32le(r, 56, 0xCAFEBABE);
    const TEcgDataCmdRsp d = DecodeEcgDataCmdRsp(r);
    EXPECT_EQ(d.T, 0x85);
    EXPECT_EQ(d.StartSample, 70000u);
    EXPECT_EQ(d.Leads, 0x00F0);
    EXPECT_EQ(d.HeartRate, 0x8048);
    EXPECT_EQ(d.HR_Events_Offset, 18);
    EXPECT_EQ(d.HR_Events_Cnt, 2);
    EXPECT_EQ(d.PM_Events_Offset, 22);
    EXPECT_EQ(d.PM_Events_Cnt, 1);
    EXPECT_EQ(d.ECG_Data_Offset, 24);
    EXPECT_EQ(d.ECG_Data_Cnt, 8);
    EXPECT_EQ(d.Base_Offset, 40);
    EXPECT_EQ(d.Base_Cnt, 3);
    EXPECT_EQ(d.crc, 0xCAFEBABEu);
    EXPECT_EQ(d.Length, 60u);
    // ContentLength is the received length less the 4 checksum bytes: 60 - 4 = 56.
    EXPECT_EQ(d.ContentLength(), 56u);
    EXPECT_TRUE(std::equal(d.Received().begin(), d.Received().end(), r.begin(), r.end()));
    // Record is a buffer larger than the 60 bytes received, and the byte after them reads 0.
    EXPECT_EQ(d.Record[60], 0);

    const TEcgDataCmdRsp full = DecodeEcgDataCmdRsp(Bytes(3000, 0x83));
    EXPECT_EQ(full.Length, TEcgDataCmdRsp::cSize); // at most the record's size is taken
}

} // namespace
} // namespace kestrova
