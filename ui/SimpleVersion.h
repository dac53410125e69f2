#pragma once
// The four-part version of one of our executables or libraries. Each of them carries the
// program version, compiled in from the build, as a marker text that this reads back.

#include <QString>

#include <filesystem>

namespace kestrova {

// The version built into this program ("1.0.0.0").
QString ProgramVersion();
// The version marker found in the named file; "N/A" when it has none or cannot be read.
QString DetectModuleVersion(const std::filesystem::path& FileName);

} // namespace kestrova
