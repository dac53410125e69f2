#pragma once
// The header and one data record of an EDF file, kept as the fixed-width ASCII fields
// that stand in the file. Setters never raise for bad values: they record a status
// code (and store "NaN" for an out-of-range number), which callers test. Stream errors
// are raised.

#include "base/DateTime.h"
#include "base/Stream.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova {

// Status codes of TEDFDoc.
inline constexpr std::int32_t cEdfStatusDigRange = 3;     // digital maximum not above the minimum
inline constexpr std::int32_t cEdfStatusVersion = 4;      // a read header is not version "0"
inline constexpr std::int32_t cEdfStatusNoHeader = 6;     // records written before a header
inline constexpr std::int32_t cEdfStatusEmpty = 7;        // nothing to read
inline constexpr std::int32_t cEdfStatusDateTime = 9;     // start date or time text too short
inline constexpr std::int32_t cEdfStatusRange = 10;       // number or signal position out of range
inline constexpr std::int32_t cEdfStatusShortHeader = 11; // header text shorter than a field
inline constexpr std::int32_t cEdfStatusNotNumber = 12;   // a number field holds no number
inline constexpr std::int32_t cEdfStatusAnnotations = 13; // an annotation list cannot be parsed

inline constexpr std::int32_t cEdfGeneralHeaderBytes = 256;
inline constexpr std::int32_t cEdfSignalHeaderBytes = 256;
inline constexpr std::int32_t cEdfMaxSignals = 9'999;
// The lowest physical minimum or maximum an 8-character field takes.
inline constexpr std::int64_t cEdfMinPhysical = -9'999'999;
// The header's earliest start date, written where the start is not known.
inline constexpr const char* cEdfClippingDate = "01.01.85";

class TEDFDoc {
public:
    // General fields in file order.
    enum TGeneralField : std::uint8_t {
        gfVersion,
        gfLocalPatID,
        gfLocalRecID,
        gfStartDate,
        gfStartTime,
        gfNumOfBytes,
        gfReserved,
        gfNumOfDataRecs,
        gfDurOfData,
        gfNumOfSignals,
        gfCount
    };
    // Per-signal fields in file order.
    enum TSignalField : std::uint8_t {
        sfLabel,
        sfTransducer,
        sfPhysDim,
        sfPhysMin,
        sfPhysMax,
        sfDigMin,
        sfDigMax,
        sfPrefilter,
        sfNumOfSamples,
        sfReserved2,
        sfCount
    };
    static constexpr std::array<std::int32_t, gfCount> cGeneralWidth{8, 80, 80, 8, 8, 8, 44, 8, 8, 4};
    static constexpr std::array<std::int32_t, sfCount> cSignalWidth{16, 80, 8, 8, 8, 8, 8, 80, 8, 32};

    TEDFDoc();
    virtual ~TEDFDoc() = default;
    TEDFDoc(const TEDFDoc&) = delete;
    TEDFDoc& operator=(const TEDFDoc&) = delete;

    std::int32_t StatusCode() const { return fStatus; }
    void ResetStatus() { fStatus = 0; }

    // --- General fields as text (stored padded with blanks, cut to their width).
    std::string GetVersion() const { return fGeneral[gfVersion]; }
    void SetVersion(const std::string& aText) { SetGeneral(gfVersion, aText); }
    std::string GetLocalPatID() const { return fGeneral[gfLocalPatID]; }
    void SetLocalPatID(const std::string& aText) { SetGeneral(gfLocalPatID, aText); }
    std::string GetLocalRecID() const { return fGeneral[gfLocalRecID]; }
    void SetLocalRecID(const std::string& aText) { SetGeneral(gfLocalRecID, aText); }
    std::string GetStartDate() const { return fGeneral[gfStartDate]; }
    // A text shorter than 8 characters empties the field (status 9); a longer one is cut.
    void SetStartDate(const std::string& aText) { SetDateTimeText(gfStartDate, aText); }
    void SetStartDate(TDateTime aValue);
    std::string GetStartTime() const { return fGeneral[gfStartTime]; }
    void SetStartTime(const std::string& aText) { SetDateTimeText(gfStartTime, aText); }
    void SetStartTime(TDateTime aValue);
    TDateTime dGetStartDate();
    TDateTime dGetStartTime();
    std::string GetNumOfBytes() const { return fGeneral[gfNumOfBytes]; }
    std::int32_t iGetNumOfBytes() { return ParseInt(fGeneral[gfNumOfBytes]); }
    std::string GetReserved() const { return fGeneral[gfReserved]; }
    void SetReserved(const std::string& aText) { SetGeneral(gfReserved, aText); }
    std::string GetNumOfDataRecs() const { return fGeneral[gfNumOfDataRecs]; }
    // 0 is stored as "-1" (unknown), as EDF writes a file still being recorded.
    void SetNumOfDataRecs(std::int64_t aValue);
    std::int32_t iGetNumOfDataRecs() { return ParseInt(fGeneral[gfNumOfDataRecs]); }
    std::string GetDurOfData() const { return fGeneral[gfDurOfData]; }
    void SetDurOfData(std::int64_t aValue);
    std::int32_t iGetDurationOfData() { return ParseInt(fGeneral[gfDurOfData]); }
    std::string GetNumOfSignals() const { return fGeneral[gfNumOfSignals]; }
    // Lengthens (or shortens) every per-signal field to the new count; existing values stay.
    void SetNumOfSignals(std::int64_t aValue);
    std::int32_t iGetNumOfSignals() const { return fSignalCount; }

    // --- Per-signal fields; aPosition counts signals from 0 (status 10 when not below
    // the number of signals).
    std::string GetLabel(std::int32_t aPosition) const { return GetSignal(sfLabel, aPosition); }
    void SetLabel(std::int32_t aPosition, const std::string& aText) { SetSignal(sfLabel, aPosition, aText); }
    std::string GetTransducer(std::int32_t aPosition) const { return GetSignal(sfTransducer, aPosition); }
    void SetTransducer(std::int32_t aPosition, const std::string& aText) {
        SetSignal(sfTransducer, aPosition, aText);
    }
    std::string GetPhysDim(std::int32_t aPosition) const { return GetSignal(sfPhysDim, aPosition); }
    void SetPhysDim(std::int32_t aPosition, const std::string& aText) {
        SetSignal(sfPhysDim, aPosition, aText);
    }
    std::string GetPhysMin(std::int32_t aPosition) const { return GetSignal(sfPhysMin, aPosition); }
    void SetPhysMin(std::int32_t aPosition, const std::string& aText) {
        SetSignal(sfPhysMin, aPosition, aText);
    }
    void SetPhysMin(std::int32_t aPosition, double aValue) { SetPhysical(sfPhysMin, aPosition, aValue); }
    double eGetPhysMin(std::int32_t aPosition) { return ParseReal(GetSignal(sfPhysMin, aPosition)); }
    std::string GetPhysMax(std::int32_t aPosition) const { return GetSignal(sfPhysMax, aPosition); }
    void SetPhysMax(std::int32_t aPosition, const std::string& aText) {
        SetSignal(sfPhysMax, aPosition, aText);
    }
    void SetPhysMax(std::int32_t aPosition, double aValue) { SetPhysical(sfPhysMax, aPosition, aValue); }
    double eGetPhysMax(std::int32_t aPosition) { return ParseReal(GetSignal(sfPhysMax, aPosition)); }
    std::string GetDigMin(std::int32_t aPosition) const { return GetSignal(sfDigMin, aPosition); }
    void SetDigMin(std::int32_t aPosition, std::int64_t aValue);
    std::int32_t iGetDigMin(std::int32_t aPosition) { return ParseInt(GetSignal(sfDigMin, aPosition)); }
    std::string GetDigMax(std::int32_t aPosition) const { return GetSignal(sfDigMax, aPosition); }
    // A maximum other than 0 not above the digital minimum sets status 3.
    void SetDigMax(std::int32_t aPosition, std::int64_t aValue);
    std::int32_t iGetDigMax(std::int32_t aPosition) { return ParseInt(GetSignal(sfDigMax, aPosition)); }
    std::string GetPrefilter(std::int32_t aPosition) const { return GetSignal(sfPrefilter, aPosition); }
    void SetPrefilter(std::int32_t aPosition, const std::string& aText) {
        SetSignal(sfPrefilter, aPosition, aText);
    }
    std::string GetNumOfSamples(std::int32_t aPosition) const { return GetSignal(sfNumOfSamples, aPosition); }
    void SetNumOfSamples(std::int32_t aPosition, std::int64_t aValue);
    std::int32_t iGetNumOfSamples(std::int32_t aPosition) {
        return ParseInt(GetSignal(sfNumOfSamples, aPosition));
    }
    std::string GetReserved2(std::int32_t aPosition) const { return GetSignal(sfReserved2, aPosition); }
    void SetReserved2(std::int32_t aPosition, const std::string& aText) {
        SetSignal(sfReserved2, aPosition, aText);
    }

    // The header as composed from the fields.
    const std::string& HeaderText() const { return fHeaderText; }
    void CompileHeaderText();

    // The current data record: one array per signal.
    std::vector<std::vector<std::int16_t>>& RawDataRecord() { return fRawDataRecord; }
    const std::vector<std::vector<double>>& ScaledDataRecord() const { return fScaledDataRecord; }
    // Bytes of one data record: every signal's samples, 2 bytes each.
    std::int64_t DataRecordBytes();

    // Writes the header at the start of aStream and leaves the position after it.
    void WriteHeader(TStream& aStream);
    // Appends the current data record at the end of aStream; a stream without a header
    // (empty) gets nothing and sets status 6.
    void WriteDataRecord(TStream& aStream);

    // --- Reading (no operation of the program reads EDF files; kept for tools and tests)
    // Loads the header; the stream must hold at least what the header promises.
    void ReadFromStream(TStream& aStream);
    // The same from a file; a file that cannot be opened sets status 7.
    void ReadFromFile(const std::filesystem::path& aFileName);
    void ParseHeaderText(const std::string& aText);
    // Reads data record aIndex (from 0) into the raw and scaled arrays; false when the
    // stream holds no such whole record.
    bool ReadDataRecord(TStream& aStream, std::int64_t aIndex);
    // Seconds from the start of the recording to sample aSample of signal aSignal
    // (counted over all records), and the length of all records; NaN when the header
    // gives no duration or samples.
    double GetTimePoint(std::int32_t aSignal, std::int64_t aSample);
    double GetRecordingTime();

protected:
    void SetGeneral(TGeneralField aField, const std::string& aText);
    void SetSignal(TSignalField aField, std::int32_t aPosition, const std::string& aText);
    std::string GetSignal(TSignalField aField, std::int32_t aPosition) const;
    bool CheckPosition(std::int32_t aPosition);
    void SetStatus(std::int32_t aStatus) { fStatus = aStatus; }
    std::int32_t ParseInt(const std::string& aText);
    double ParseReal(const std::string& aText);
    // Sizes the raw and scaled arrays to the signals' sample counts.
    void SizeDataRecord();
    // Checks a number against its field's range; out of range stores "NaN" (status 10).
    bool StoreNumber(std::int64_t aValue, std::int64_t aMin, std::int64_t aMax, std::string& aText);

    std::int32_t fStatus = 0;
    std::array<std::string, gfCount> fGeneral;
    std::array<std::string, sfCount> fSignals; // every signal's value, one after the other
    std::int32_t fSignalCount = 0;
    std::string fHeaderText;
    std::vector<std::vector<std::int16_t>> fRawDataRecord;
    std::vector<std::vector<double>> fScaledDataRecord;
    Bytes fRecordBytes; // working buffer of WriteDataRecord and ReadDataRecord

private:
    void SetDateTimeText(TGeneralField aField, const std::string& aText);
    void SetPhysical(TSignalField aField, std::int32_t aPosition, double aValue);
    void SetSignalNumber(TSignalField aField, std::int32_t aPosition, std::int64_t aValue, std::int64_t aMin,
                         std::int64_t aMax);
};

// A text padded with blanks to aWidth or cut to it; characters outside printable ASCII
// become "_", which EDF headers cannot hold.
std::string EdfField(const std::string& aText, std::int32_t aWidth);
// A number in the shortest exact fixed-point form with "." as separator.
std::string EdfNumberText(double aValue);

} // namespace kestrova
