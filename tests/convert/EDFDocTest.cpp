/*
 * Unit tests of the EDF header document and its EDF+ subclass. They cover the layout of the
 * fixed-width header and how a field is cut, padded or replaced. They check the status code set by
 * out-of-range, malformed or misplaced values, and the two-digit year window. They also test the
 * EDF+ patient and recording identifications and the TAL encoding in the annotation signal.
 * Finally, they write headers and records to memory streams, read them back, and reject bad
 * headers.
 */
#include "base/MemoryStream.h"
#include "convert/EDFplusDoc.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrova;

namespace {

// An empty document is just the 256-byte fixed header with defaults. Each field is left-aligned
// and space-padded to its width, which is 8 characters for these fields.
TEST(EDFDoc, NewHeaderIs256Bytes) {
    TEDFDoc doc;
    EXPECT_EQ(doc.HeaderText().size(), 256U);
    EXPECT_EQ(doc.GetNumOfBytes(), "256     ");
    EXPECT_EQ(doc.GetVersion(), "0       ");
    EXPECT_EQ(doc.GetStartDate(), "01.01.85");
    EXPECT_EQ(doc.GetStartTime(), "00.00.00");
    EXPECT_EQ(doc.GetNumOfDataRecs(), "-1      ");
    EXPECT_EQ(doc.StatusCode(), 0);
}

TEST(EDFDoc, SignalsLengthenTheHeader) {
    TEDFDoc doc;
    doc.SetNumOfSignals(1);
    doc.SetLabel(0, "ECG I");
    // Growing from one signal to two keeps the label already set.
    doc.SetNumOfSignals(2);
    // Each signal adds 256 bytes of per-signal fields, so two signals give 256 + 2·256 = 768, and
    // the byte-count field follows.
    EXPECT_EQ(doc.HeaderText().size(), 768U);
    EXPECT_EQ(doc.GetNumOfBytes(), "768     ");
    EXPECT_EQ(doc.GetLabel(0), "ECG I           ");
    EXPECT_EQ(doc.GetLabel(1), std::string(16, ' '));
    // Per-signal fields stand together: all labels, then all transducers.
    EXPECT_EQ(doc.HeaderText().substr(256, 32), "ECG I" + std::string(27, ' '));
    // Index 2 is past the two signals, so nothing is stored and the status records a range error.
    doc.SetLabel(2, "x");
    EXPECT_EQ(doc.StatusCode(), cEdfStatusRange);
}

// Each case sets one field, reads back its stored text, and names the status the setting should
// leave.
struct TNumberCase {
    const char* Name;
    std::function<void(TEDFDoc&)> Set;
    std::function<std::string(TEDFDoc&)> Get;
    std::string Text;
    std::int32_t Status;
};

class EDFDocNumbers : public ::testing::TestWithParam<TNumberCase> {};

TEST_P(EDFDocNumbers, StoredText) {
    TEDFDoc doc;
    doc.SetNumOfSignals(1);
    GetParam().Set(doc);
    EXPECT_EQ(GetParam().Get(doc), GetParam().Text);
    EXPECT_EQ(doc.StatusCode(), GetParam().Status);
}

// Traced cases: −2000.0000001 is cut to 8 characters. Out-of-range numbers store NaN and a range
// status. Zero records is stored as −1. A date shorter than 8 characters is blanked with a
// date/time status, while a longer one keeps its first 8. The three Cyrillic letters take two
// UTF-8 bytes each, so they become six underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EDFDocNumbers,
    ::testing::Values(TNumberCase{"PhysMinCut", [](TEDFDoc& d) { d.SetPhysMin(0, -2000.0000001); },
                                  [](TEDFDoc& d) { return d.GetPhysMin(0); }, "-2000.00", 0},
                      TNumberCase{"PhysMaxPlain", [](TEDFDoc& d) { d.SetPhysMax(0, 2000.0); },
                                  [](TEDFDoc& d) { return d.GetPhysMax(0); }, "2000    ", 0},
                      TNumberCase{"PhysOutOfRange", [](TEDFDoc& d) { d.SetPhysMin(0, -10'000'000.0); },
                                  [](TEDFDoc& d) { return d.GetPhysMin(0); }, "NaN     ", cEdfStatusRange},
                      TNumberCase{"RecordsZero", [](TEDFDoc& d) { d.SetNumOfDataRecs(0); },
                                  [](TEDFDoc& d) { return d.GetNumOfDataRecs(); }, "-1      ", 0},
                      TNumberCase{"RecordsTooMany", [](TEDFDoc& d) { d.SetNumOfDataRecs(100'000'000); },
                                  [](TEDFDoc& d) { return d.GetNumOfDataRecs(); }, "NaN     ",
                                  cEdfStatusRange},
                      TNumberCase{"DigMaxBelowMin",
                                  [](TEDFDoc& d) {
                                      // With minimum equal to maximum there is no digital range.
                                      // The value is still stored, but the status marks it.
                                      d.SetDigMin(0, 5);
                                      d.SetDigMax(0, 5);
                                  },
                                  [](TEDFDoc& d) { return d.GetDigMax(0); }, "5       ", cEdfStatusDigRange},
                      TNumberCase{"DateShort", [](TEDFDoc& d) { d.SetStartDate("1.02.03"); },
                                  [](TEDFDoc& d) { return d.GetStartDate(); }, "        ",
                                  cEdfStatusDateTime},
                      TNumberCase{"DateLong", [](TEDFDoc& d) { d.SetStartDate("01.02.034"); },
                                  [](TEDFDoc& d) { return d.GetStartDate(); }, "01.02.03", 0},
                      TNumberCase{"DateValue", [](TEDFDoc& d) { d.SetStartDate(EncodeDate(2084, 12, 31)); },
                                  [](TEDFDoc& d) { return d.GetStartDate(); }, "31.12.84", 0},
                      TNumberCase{"TimeValue", [](TEDFDoc& d) { d.SetStartTime(EncodeTime(23, 4, 5, 600)); },
                                  [](TEDFDoc& d) { return d.GetStartTime(); }, "23.04.05", 0},
                      TNumberCase{"NonAscii", [](TEDFDoc& d) { d.SetLabel(0, "ЭКГ"); },
                                  [](TEDFDoc& d) { return d.GetLabel(0); }, "______          ", 0}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// 84 reads as 2084 and 85 as 1985, the two sides of the year window.
TEST(EDFDoc, TwoDigitYearWindow) {
    TEDFDoc doc;
    doc.SetStartDate("31.12.84");
    EXPECT_EQ(doc.dGetStartDate(), EncodeDate(2084, 12, 31));
    doc.SetStartDate("01.01.85");
    EXPECT_EQ(doc.dGetStartDate(), EncodeDate(1985, 1, 1));
}

TEST(EDFplusDoc, PatientIdentification) {
    TEDFplusDoc doc;
    TLocalPatRecord p;
    p.HospitalCode = "X";
    p.Sex = 'M';
    p.Name = "Test Patient";
    p.UseDateTime = true;
    p.dBirthDate = EncodeDate(1970, 3, 5);
    doc.SetLocalPatID(p);
    // The space in the name becomes an underscore so the subfields stay separated by spaces. The
    // field is padded to 80 characters.
    EXPECT_EQ(doc.GetLocalPatID(), "X M 05-MAR-1970 Test_Patient" + std::string(52, ' '));
    const auto back = doc.dLocalPatID();
    EXPECT_EQ(back.Name, "Test_Patient");
    EXPECT_EQ(back.dBirthDate, p.dBirthDate);
    // An over-long identification keeps its first 80 characters.
    p.Name = std::string(100, 'n');
    doc.SetLocalPatID(p);
    // The 16-character prefix leaves 64 characters of the 100-character name.
    EXPECT_EQ(doc.GetLocalPatID(), "X M 05-MAR-1970 " + std::string(64, 'n'));
    EXPECT_EQ(doc.StatusCode(), 0);
}

TEST(EDFplusDoc, RecordingIdentificationAndType) {
    TEDFplusDoc doc;
    TLocalRecRecord r;
    r.dStartDate = EncodeDate(2024, 11, 2);
    r.HospitalAdminCode = "17";
    r.InvestigatorID = "Dr Who";
    r.Equipment = "";
    doc.SetLocalRecID(r);
    // The date is written as DD-MMM-YYYY. The investigator's space becomes an underscore, and the
    // empty equipment is written as X.
    EXPECT_EQ(doc.GetLocalRecID().substr(0, 40), "Startdate 02-NOV-2024 17 Dr_Who X       ");
    EXPECT_EQ(doc.dLocalRecID().InvestigatorID, "Dr_Who");
    for (const auto t : {EDF_C, EDF_D, EDF_U}) {
        doc.SetRecordingType(t);
        EXPECT_EQ(doc.RecordingType(), t);
    }
    doc.SetRecordingType(EDF_D);
    // EDF+D is placed at the start of the 44-character reserved field (5 + 39).
    EXPECT_EQ(doc.GetReserved(), "EDF+D" + std::string(39, ' '));
}

TEST(EDFplusDoc, AnnotationEncoding) {
    // The literals are split after each hex escape so that a following digit or letter is not read
    // as part of the escape. The closing NUL is appended with + '\0' because inside a literal it
    // would end the string.
    EXPECT_EQ(EncodeTAL({12.5, 1, {"QRS"}}, false), std::string("+12.5\x15"
                                                                "1\x14QRS\x14",
                                                                12) +
                                                        '\0');
    // A NaN duration is left out. With the second argument true and no comments, the timing is
    // still closed by two 0x14 bytes.
    EXPECT_EQ(EncodeTAL({0, std::nan(""), {}}, true), std::string("+0\x14\x14") + '\0');
    EXPECT_EQ(EncodeTAL({-0.25, std::nan(""), {"a", "b"}}, false), std::string("-0.25\x14"
                                                                               "a\x14"
                                                                               "b\x14") +
                                                                       '\0');
    const TTALRecord empty = emptyAnnotation();
    EXPECT_EQ(empty.onset, -1);
    EXPECT_EQ(empty.duration, -1);
    EXPECT_EQ(empty.comment, std::vector<std::string>{""});
}

TEST(EDFplusDoc, AnnotationSignalAddedAndFilled) {
    TEDFplusDoc doc;
    doc.SetNumOfSignals(1);
    doc.SetNumOfSamples(0, 4);
    const std::int32_t a = doc.AnnotationSignal();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(doc.GetLabel(1), "EDF Annotations ");
    // Three samples hold 6 bytes, too few for the 15 bytes of the two TALs. The signal grows to
    // (15 + 1) / 2 = 8 samples.
    doc.SetNumOfSamples(1, 3);
    doc.AddAnnotation(0, {0, std::nan(""), {}});
    doc.AddAnnotation(0, {1.5, std::nan(""), {"QRS"}});
    const auto& s = doc.RawDataRecord()[1];
    // "+0" 20 20 0 "+1.5" 20 "QRS" 20 0: low byte first; the signal grew to hold it.
    ASSERT_EQ(s.size(), 8U);
    // Each 16-bit sample holds two bytes, and the earlier byte goes in the low half.
    EXPECT_EQ(static_cast<std::uint16_t>(s[0]), '+' | ('0' << 8));
    EXPECT_EQ(static_cast<std::uint16_t>(s[1]), 20 | (20 << 8));
    EXPECT_EQ(static_cast<std::uint16_t>(s[2]), 0 | ('+' << 8));
    EXPECT_EQ(doc.AnnotationBytes(0), 15);
    // The record's start is the onset of its first TAL.
    EXPECT_EQ(doc.GetRecordStart(0), 0);
    const auto back = doc.GetAnnotations();
    ASSERT_EQ(back.size(), 2U);
    EXPECT_EQ(back[1].onset, 1.5);
    EXPECT_EQ(back[1].comment, std::vector<std::string>{"QRS"});
    // s is a reference into the document, so it shows the cleared samples.
    doc.ClearAnnotation(0);
    EXPECT_EQ(doc.AnnotationCount(0), 0);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](std::int16_t v) { return v == 0; }));
}

TEST(EDFplusDoc, MalformedAnnotationsSetStatus) {
    TEDFplusDoc doc;
    doc.SetNumOfSignals(1);
    doc.SetLabel(0, cEdfAnnotationsLabel);
    doc.SetNumOfSamples(0, 4);
    auto& s = doc.RawDataRecord()[0];
    // The first byte, x, stands where the onset's sign should be.
    s = {static_cast<std::int16_t>('x' | ('1' << 8)), 20, 0, 0}; // no sign on the onset
    EXPECT_TRUE(doc.GetAnnotations().empty());
    EXPECT_EQ(doc.StatusCode(), cEdfStatusAnnotations);
}

TEST(EDFDoc, WriteAndReadBack) {
    TEDFDoc doc;
    doc.SetNumOfSignals(2);
    doc.SetLabel(0, "A");
    doc.SetLabel(1, "B");
    for (std::int32_t i = 0; i < 2; ++i) {
        doc.SetDigMin(i, -100);
        doc.SetDigMax(i, 100);
        doc.SetPhysMin(i, -1.0);
        doc.SetPhysMax(i, 1.0);
        doc.SetNumOfSamples(i, 3);
    }
    doc.SetDurOfData(1);
    TMemoryStream stream;
    // Writing a record before the header stores nothing and sets a status. ResetStatus clears it
    // before the real write.
    doc.WriteDataRecord(stream);
    EXPECT_EQ(doc.StatusCode(), cEdfStatusNoHeader);
    EXPECT_EQ(stream.GetSize(), 0);
    doc.ResetStatus();
    doc.SetNumOfDataRecs(1);
    doc.WriteHeader(stream);
    doc.RawDataRecord()[0] = {1, -2, 100};
    doc.RawDataRecord()[1] = {-100, 0, 50};
    doc.WriteDataRecord(stream);
    // The 768-byte header plus 2 signals × 3 samples × 2 bytes = 12 bytes.
    EXPECT_EQ(stream.GetSize(), 768 + 12);

    TEDFDoc back;
    back.ReadFromStream(stream);
    EXPECT_EQ(back.StatusCode(), 0);
    EXPECT_EQ(back.HeaderText(), doc.HeaderText());
    ASSERT_TRUE(back.ReadDataRecord(stream, 0));
    EXPECT_FALSE(back.ReadDataRecord(stream, 1));
    EXPECT_EQ(back.RawDataRecord()[1], (std::vector<std::int16_t>{-100, 0, 50}));
    // The scale is linear from (−100, −1) to (100, 1), so digital 100 reads as 1.0 and 50 as 0.5.
    EXPECT_DOUBLE_EQ(back.ScaledDataRecord()[0][2], 1.0);
    EXPECT_DOUBLE_EQ(back.ScaledDataRecord()[1][2], 0.5);
    EXPECT_DOUBLE_EQ(back.GetRecordingTime(), 1.0);
    // Sample 4 of signal 1, with 3 samples per 1-second record, lies at 4/3 s. Signal 2 does not
    // exist, so the result is NaN.
    EXPECT_DOUBLE_EQ(back.GetTimePoint(1, 4), 4.0 / 3.0);
    EXPECT_TRUE(std::isnan(back.GetTimePoint(2, 0)));

    TEDFDoc missing;
    // A file that cannot be opened is reported like an empty stream.
    missing.ReadFromFile("/nonexistent/kestrova.edf");
    EXPECT_EQ(missing.StatusCode(), cEdfStatusEmpty);
}

TEST(EDFDoc, ReadRejectsBadHeaders) {
    TEDFDoc empty;
    TMemoryStream none;
    empty.ReadFromStream(none);
    EXPECT_EQ(empty.StatusCode(), cEdfStatusEmpty);

    TEDFDoc doc;
    TMemoryStream s;
    std::string text = doc.HeaderText();
    // A version other than 0 sets the version status. The version is kept, but the record count
    // stays at its default.
    text[0] = '1';
    s.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    doc.ReadFromStream(s);
    EXPECT_EQ(doc.StatusCode(), cEdfStatusVersion);
    EXPECT_EQ(doc.GetVersion(), "1       ");
    EXPECT_EQ(doc.GetNumOfDataRecs(), "-1      ");

    // A header promising a record of 10^8 samples is refused, not allocated.
    TEDFDoc small;
    small.SetNumOfSignals(1);
    small.SetNumOfSamples(0, 3);
    std::string bigText = small.HeaderText();
    // For one signal, offset 256 + 216 is the samples-per-record field. It follows label 16,
    // transducer 80, dimension 8, four range fields of 8, and prefiltering 80.
    bigText.replace(256 + 216, 8, "99999999");
    TEDFDoc reader;
    reader.ParseHeaderText(bigText);
    EXPECT_EQ(reader.StatusCode(), cEdfStatusRange);
    // A refused header leaves the reader with no signals.
    EXPECT_EQ(reader.iGetNumOfSignals(), 0);
    // A count with trailing text is no number, whatever its leading digits say.
    bigText.replace(256 + 216, 8, "9999999x");
    TEDFDoc reader2;
    reader2.ParseHeaderText(bigText);
    EXPECT_EQ(reader2.StatusCode(), cEdfStatusNotNumber);
    EXPECT_EQ(reader2.iGetNumOfSignals(), 0);
}

} // namespace
