/*
 * Maps each archive record type to its table. Each Def gives the table name and, for every column,
 * its name, storage kind and the member it is read from, built once in a function-local static.
 * SchemaOf turns one definition into a plain schema, and CreateArchiveModel gathers the five
 * schemas into the "root" model. Derived columns, such as Patient's NameUpper, carry both a
 * function computing their value from a row and the SQL expression for the same value.
 */
#include "archive/ZuArchiveDbModel.h"

#include "archive/UnicodeCase.h"

namespace kestrova {

using K = TColumnKind;

const TTableDef<TDoctor>& TDoctor::Def() {
    using R = TDoctor;
    // A function-local static is built once, on the first call, and the returned reference stays
    // valid for the rest of the program.
    static const TTableDef<R> def{"Doctor",
                                  {{"Organization", K::Text, &R::Organization},
                                   {"DoctorName", K::Text, &R::DoctorName},
                                   {"Birthdate", K::Date, &R::Birthdate},
                                   {"Department", K::Text, &R::Department},
                                   {"Address", K::Text, &R::Address},
                                   {"Telephone", K::Text, &R::Telephone},
                                   {"Fax", K::Text, &R::Fax},
                                   {"MobilePhone", K::Text, &R::MobilePhone},
                                   {"Email", K::Text, &R::Email},
                                   {"Url", K::Text, &R::Url},
                                   {"Status", K::Int32, &R::Status}}};
    return def;
}

const TTableDef<TPatient>& TPatient::Def() {
    using R = TPatient;
    // Patient's Doctor and InvList hold row ids as 64-bit integers.
    static const TTableDef<R> def{
        "Patient",
        {{"Doctor", K::Int64, &R::Doctor},
         {"Name", K::Text, &R::Name},
         {"Gender", K::Int32, &R::Gender},
         {"Birthdate", K::Date, &R::Birthdate},
         {"Height", K::Int32, &R::Height},
         {"Weight", K::Int32, &R::Weight},
         {"IdCode", K::Text, &R::IdCode},
         {"Note", K::Text, &R::Note},
         {"Address", K::Text, &R::Address},
         {"Telephone", K::Text, &R::Telephone},
         {"Email", K::Text, &R::Email},
         {"Uri", K::Text, &R::Uri},
         {"Extra", K::Text, &R::Extra},
         {"Status", K::Int32, &R::Status},
         {"InvList", K::Int64, &R::InvList}},
        {{"NameUpper", K::Text, [](const R& aRow) { return SqlText(UpperCaseU(aRow.Name)); },
          "UpperU(Name)"}}};
    return def;
}

const TTableDef<TInv>& TInv::Def() {
    using R = TInv;
    // Inv ties one doctor to one patient by their ids, with its open and close dates.
    static const TTableDef<R> def{"Inv",
                                  {{"Doctor", K::Int64, &R::Doctor},
                                   {"Patient", K::Int64, &R::Patient},
                                   {"InvOpenDate", K::Date, &R::InvOpenDate},
                                   {"InvCloseDate", K::Date, &R::InvCloseDate},
                                   {"Status", K::Int32, &R::Status}}};
    return def;
}

const TTableDef<TRecord>& TRecord::Def() {
    using R = TRecord;
    // RecorderModel and RecorderNo are the two Record columns the list filter matches against the
    // typed pattern, and Inv links each recording to its Inv row.
    static const TTableDef<R> def{"Record",
                                  {{"Inv", K::Int64, &R::Inv},
                                   {"FileName", K::Text, &R::FileName},
                                   {"Registration", K::DateTime, &R::Registration},
                                   {"Duration", K::Int32, &R::Duration},
                                   {"RecSize", K::Int64, &R::RecSize},
                                   {"RecorderModel", K::Text, &R::RecorderModel},
                                   {"RecorderNo", K::Text, &R::RecorderNo},
                                   {"SenderAddress", K::Text, &R::SenderAddress},
                                   {"New", K::Boolean, &R::New},
                                   {"RecN", K::UInt64, &R::RecN},
                                   {"Comment", K::Text, &R::Comment},
                                   {"CableCode", K::Int32, &R::CableCode},
                                   {"StartCode", K::Int32, &R::StartCode},
                                   {"Loaded", K::Boolean, &R::Loaded},
                                   {"Notified", K::Boolean, &R::Notified},
                                   {"Status", K::Int32, &R::Status},
                                   {"Priority", K::Int32, &R::Priority},
                                   {"Mark", K::Int32, &R::Mark},
                                   {"Sent", K::DateTime, &R::Sent},
                                   {"Received", K::DateTime, &R::Received}}};
    return def;
}

const TTableDef<TMessageRec>& TMessageRec::Def() {
    using R = TMessageRec;
    // RecN is kept with the UInt64 kind, as Record's RecN is, and Rec is a 64-bit id.
    static const TTableDef<R> def{"MessageRec",
                                  {{"Rec", K::Int64, &R::Rec},
                                   {"RecN", K::UInt64, &R::RecN},
                                   {"MessageNo", K::Text, &R::MessageNo},
                                   {"Received", K::Boolean, &R::Received},
                                   {"Text", K::Text, &R::Text},
                                   {"MessageFrom", K::Text, &R::MessageFrom},
                                   {"MessageTo", K::Text, &R::MessageTo},
                                   {"Own", K::Boolean, &R::Own},
                                   {"New", K::Boolean, &R::New},
                                   {"Draft", K::Boolean, &R::Draft},
                                   {"Time", K::DateTime, &R::Time},
                                   {"ReceivedTime", K::DateTime, &R::ReceivedTime},
                                   {"SendStatus", K::Int32, &R::SendStatus},
                                   {"Status", K::Int32, &R::Status}}};
    return def;
}

namespace {

template <class R> TTableSchema SchemaOf() {
    // Stored columns come first, in their Def order, and derived columns follow them, each keeping
    // its SQL expression.
    TTableSchema schema{std::string(R::Def().Name), {}};
    for (const auto& c : R::Def().Columns)
        schema.Columns.push_back({std::string(c.Name), c.Kind});
    for (const auto& d : R::Def().Derived)
        schema.Columns.push_back({std::string(d.Name), d.Kind, std::string(d.Sql)});
    return schema;
}

} // namespace

TArchiveModel CreateArchiveModel() {
    // The schemas are listed in this order: Doctor, Patient, Inv, Record, MessageRec.
    return TArchiveModel{"root",
                         {SchemaOf<TDoctor>(), SchemaOf<TPatient>(), SchemaOf<TInv>(), SchemaOf<TRecord>(),
                          SchemaOf<TMessageRec>()}};
}

} // namespace kestrova
