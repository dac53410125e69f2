#pragma once
// The archive list of one folder as it was last read, newest first, with what the list's
// filter matches on. While the database is unchanged, each keystroke in the window's
// filter is matched here instead of running the list statement over every recording.

#include "archive/RecordListRow.h"
#include "archive/SqliteDb.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova {

// What tells whether the database changed since the list was read.
struct TListStamp {
    std::int64_t DataVersion = 0;   // moves with each commit of another connection
    std::int64_t SchemaVersion = 0; // moves with each change of a table's definition
    std::int64_t Changes = 0;       // rows this connection wrote
    std::int64_t Rollbacks = 0;     // writes of this connection undone

    bool operator==(const TListStamp&) const = default;
};

class TRecordListCache {
public:
    // Selected after the list's own columns: the patient's stored upper-cased name, the
    // doctor's id, the recorder model and the serial.
    static const char* const cFilterColumns;
    // Every doctor's id with the upper-cased name and organization the filter matches.
    static const char* const cDoctorSql;

    bool Holds(const std::string& aFolder, TRecordListFields aFields, const TListStamp& aStamp) const;
    // Reading anew: Start with the fields read, the doctors, the rows in the statement's
    // order, then Keep with the rows' positions in the list's order. Until Keep, nothing
    // is held.
    void Start(TRecordListFields aFields);
    void AddDoctor(const TSqliteStatement& st);
    void AddRow(TRecordListRow aRow, const TSqliteStatement& st);
    void Keep(const std::vector<std::size_t>& aOrder, const std::string& aFolder, const TListStamp& aStamp);

    std::size_t Size() const { return fKeys.size(); }
    // The positions of the rows whose patient's name, doctor's name or organization
    // matches aUpperPattern, or whose recorder model or serial matches aTypedPattern,
    // as the list statement's LIKE matches them.
    std::vector<std::size_t> Matching(const std::string& aUpperPattern,
                                      const std::string& aTypedPattern) const;
    // The row at a position, with only the fields the list was read with.
    TRecordListRow Row(std::size_t aPosition) const;

private:
    // The values of one column, each with a closing zero, in one buffer: reading a long
    // list allocates nothing per row.
    class TTexts {
    public:
        static constexpr std::uint32_t cNull = UINT32_MAX;
        // The value's number; a NULL gets cNull and matches no pattern.
        std::uint32_t Add(const TSqliteStatement& st, int aColumn);
        // Per value: whether it matches.
        std::vector<char> Like(const std::string& aPattern) const;
        void Clear();

    private:
        std::string fChars;
        std::vector<std::size_t> fStarts;
    };

    struct TKeys {
        std::int64_t Id;
        TDateTime Registration;
        std::uint32_t Name, Doctor, Model, Serial;
    };
    struct TDoctorTexts {
        std::uint32_t Name, Organization;
    };

    bool fHeld = false;
    std::string fFolder;
    TRecordListFields fFields = 0;
    TListStamp fStamp;
    std::vector<TKeys> fKeys;
    std::vector<TRecordListRow> fRows; // empty when no field beyond id and registration was read
    TTexts fNames, fModels, fSerials, fDoctorNames, fOrganizations;
    std::vector<TDoctorTexts> fDoctors;
    std::unordered_map<std::int64_t, std::uint32_t> fDoctorIndex;
};

} // namespace kestrova
