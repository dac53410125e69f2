#pragma once
// The five record types of the archive database and the model that lists their tables
// in order. Each table has the 64-bit key ID; a reference column holds another table's
// ID (0 = none).

#include "archive/ArchiveTables.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

struct TDoctor {
    std::int64_t ID = 0;
    std::string Organization;
    std::string DoctorName;
    TDateTime Birthdate = 0;
    std::string Department;
    std::string Address;
    std::string Telephone;
    std::string Fax;
    std::string MobilePhone;
    std::string Email;
    std::string Url;
    std::int32_t Status = 0;

    static const TTableDef<TDoctor>& Def();
};

// The table also keeps NameUpper, the name upper-cased as "UpperU" does it, which every
// insert and update sets from Name, so the archive list's filter need not upper-case
// every patient on every keystroke.
struct TPatient {
    std::int64_t ID = 0;
    std::int64_t Doctor = 0;
    std::string Name;
    std::int32_t Gender = 0; // 0 male, 1 female
    TDateTime Birthdate = 0;
    std::int32_t Height = 0;
    std::int32_t Weight = 0;
    std::string IdCode;
    std::string Note;
    std::string Address;
    std::string Telephone;
    std::string Email;
    std::string Uri;
    std::string Extra;
    std::int32_t Status = 0;
    std::int64_t InvList = 0; // always 0

    static const TTableDef<TPatient>& Def();
};

struct TInv {
    std::int64_t ID = 0;
    std::int64_t Doctor = 0;
    std::int64_t Patient = 0;
    TDateTime InvOpenDate = 0;
    TDateTime InvCloseDate = 0;
    std::int32_t Status = 0;

    static const TTableDef<TInv>& Def();
};

struct TRecord {
    std::int64_t ID = 0;
    std::int64_t Inv = 0;
    std::string FileName;
    TDateTime Registration = 0;
    std::int32_t Duration = 0; // seconds
    std::int64_t RecSize = 0;  // bytes
    std::string RecorderModel;
    std::string RecorderNo;
    std::string SenderAddress;
    bool New = false;
    std::uint64_t RecN = 0;
    std::string Comment;
    std::int32_t CableCode = 0;
    std::int32_t StartCode = 0;
    bool Loaded = false;
    bool Notified = false;
    std::int32_t Status = 0;
    std::int32_t Priority = 0;
    std::int32_t Mark = 0; // bit 0: important
    TDateTime Sent = 0;
    TDateTime Received = 0;

    static const TTableDef<TRecord>& Def();
};

struct TMessageRec {
    std::int64_t ID = 0;
    std::int64_t Rec = 0;
    std::uint64_t RecN = 0;
    std::string MessageNo; // empty for a draft
    bool Received = false;
    std::string Text;
    std::string MessageFrom;
    std::string MessageTo;
    bool Own = false;
    bool New = false;
    bool Draft = false;
    TDateTime Time = 0;
    TDateTime ReceivedTime = 0;
    std::int32_t SendStatus = 0;
    std::int32_t Status = 0;

    static const TTableDef<TMessageRec>& Def();
};

struct TColumnSchema {
    std::string Name;
    TColumnKind Kind;
    // For a derived column, its value as SQL over the row; empty for a stored one.
    std::string Fill{};
};

struct TTableSchema {
    std::string Name;
    std::vector<TColumnSchema> Columns;
};

// The tables in the order Doctor, Patient, Inv, Record, MessageRec, under root "root".
struct TArchiveModel {
    std::string Root;
    std::vector<TTableSchema> Tables;
};

TArchiveModel CreateArchiveModel();

} // namespace kestrova
