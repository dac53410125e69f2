#pragma once
// EDF+ on top of the EDF document: structured patient and recording identification,
// the recording type in the reserved field, and time-stamped annotation lists (TALs)
// carried in the "EDF Annotations" signal of each data record.

#include "convert/EDFDoc.h"

#include <string>
#include <vector>

namespace kestrova {

inline constexpr const char* cEdfAnnotationsLabel = "EDF Annotations";

struct TTALRecord {
    double onset = 0;    // seconds; NaN when absent
    double duration = 0; // seconds; NaN when absent
    std::vector<std::string> comment;
};

// A TAL with onset and duration -1 and one empty comment.
TTALRecord emptyAnnotation();

struct TLocalPatRecord {
    std::string HospitalCode;
    char Sex = 'X';
    std::string Name;
    bool UseDateTime = true;
    TDateTime dBirthDate = 0;
    std::string sBirthDate;
};

struct TLocalRecRecord {
    std::string HospitalAdminCode;
    std::string InvestigatorID;
    std::string Equipment;
    bool UseDateTime = true;
    TDateTime dStartDate = 0;
    std::string sStartDate;
};

enum TRecordingType : std::uint8_t { EDF_C, EDF_D, EDF_U };

// The EDF+ date "dd-MMM-yyyy" with the month in upper-case English letters.
std::string EdfPlusDate(TDateTime aValue);
// The encoded bytes of one TAL; aFirst adds the empty annotation of a record's
// time-keeping TAL.
std::string EncodeTAL(const TTALRecord& aTal, bool aFirst);

class TEDFplusDoc : public TEDFDoc {
public:
    TEDFplusDoc() = default;

    // Subfields joined by single blanks, blanks inside them replaced by "_", empty ones
    // written as "X"; an identification longer than 80 characters keeps its first 80.
    void SetLocalPatID(const TLocalPatRecord& aValue);
    TLocalPatRecord dLocalPatID() const;
    void SetLocalRecID(const TLocalRecRecord& aValue);
    TLocalRecRecord dLocalRecID() const;
    using TEDFDoc::SetLocalPatID;
    using TEDFDoc::SetLocalRecID;

    void SetRecordingType(TRecordingType aValue);
    TRecordingType RecordingType() const;

    // The position of the "EDF Annotations" signal, added as the last signal when none.
    std::int32_t AnnotationSignal();
    // Appends a TAL to record aRecord's list and encodes that list into the current data
    // record's annotation signal, which grows when the text is longer than it.
    void AddAnnotation(std::int32_t aRecord, const TTALRecord& aAnnotation);
    // Empties the list and zeroes the annotation signal's samples.
    void ClearAnnotation(std::int32_t aRecord);
    TTALRecord GetAnnotation(std::int32_t aRecord, std::int32_t aIndex) const;
    std::int32_t AnnotationCount(std::int32_t aRecord) const;
    // Bytes the encoded list of aRecord takes.
    std::int64_t AnnotationBytes(std::int32_t aRecord) const;
    // The onset of the record's time-keeping TAL (NaN when it has none).
    double GetRecordStart(std::int32_t aRecord) const;

    // --- Reading: the TALs of the current data record's annotation signal (status 13
    // and an empty list when it cannot be parsed).
    std::vector<TTALRecord> GetAnnotations();

private:
    void EncodeFrom(std::int32_t aRecord, std::size_t aFirstTal);

    std::vector<std::vector<TTALRecord>> fAnnotations;
    std::vector<std::string> fEncoded; // encoded bytes per record
    std::int32_t fAnnotationSignal = -1;
};

} // namespace kestrova
