/*
 * Gives each column kind its SQL declaration, and narrows stored 64-bit integers to 32 bits.
 */
#include "archive/ArchiveTables.h"

#include <algorithm>
#include <limits>

namespace kestrova {

// Date and DateTime share the ISO8601 collation; every numeric and Boolean kind becomes INTEGER.
std::string_view ColumnDeclaration(TColumnKind kind) {
    switch (kind) {
    case TColumnKind::Text:
        return "TEXT COLLATE SYSTEMNOCASE";
    case TColumnKind::Date:
    case TColumnKind::DateTime:
        return "TEXT COLLATE ISO8601";
    default:
        return "INTEGER";
    }
}

// For example, 3,000,000,000 becomes 2,147,483,647.
std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace kestrova
