#pragma once
// A row of the archive list and the sets of its columns a list form reads.

#include "base/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// One row of the archive list query.
struct TRecordListRow {
    std::int64_t ID = 0;
    TDateTime Registration = 0;
    TDateTime Sent = 0;
    TDateTime Received = 0;
    std::int32_t Mark = 0;
    std::string FileName;
    std::uint64_t RecN = 0;
    std::int32_t CableCode = 0;
    std::int32_t StartCode = 0;
    bool New = false;
    std::int32_t Duration = 0;
    std::int32_t Priority = 0;
    std::string RecorderModel;
    std::string RecorderNo;
    bool Loaded = false;
    std::string Name; // patient
    std::string DoctorName;
    std::string Organization;
    std::optional<bool> Draft; // none when the recording has no message

    bool operator==(const TRecordListRow&) const = default;
};

using TRecordList = std::vector<TRecordListRow>;

// The columns of a list row beyond ID and Registration, which every form of the list
// reads; a set of them is their bits or'ed.
enum TRecordListField : std::uint32_t {
    rlSent = 1u << 0,
    rlReceived = 1u << 1,
    rlMark = 1u << 2,
    rlFileName = 1u << 3,
    rlRecN = 1u << 4,
    rlCableCode = 1u << 5,
    rlStartCode = 1u << 6,
    rlNew = 1u << 7,
    rlDuration = 1u << 8,
    rlPriority = 1u << 9,
    rlRecorderModel = 1u << 10,
    rlRecorderNo = 1u << 11,
    rlLoaded = 1u << 12,
    rlName = 1u << 13,
    rlDoctorName = 1u << 14,
    rlOrganization = 1u << 15,
    rlDraft = 1u << 16,
};
using TRecordListFields = std::uint32_t;
inline constexpr TRecordListFields cAllRecordListFields = (1u << 17) - 1;

} // namespace kestrova
