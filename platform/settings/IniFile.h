#pragma once
// INI files ("config.ini" and the window-state sections): section and key names compare
// ignoring case, values are trimmed and may be quoted, and a write changes one line,
// leaving every other section, comment and line as it was. Each call reads the file afresh; writes replace it
// atomically.

#include <QString>

#include <cstdint>
#include <filesystem>

namespace kestrova {

class TIniFile {
public:
    // Files above this size read as empty and are never rewritten.
    static constexpr std::uintmax_t cMaxFileSize = 4 * 1024 * 1024;

    explicit TIniFile(std::filesystem::path fileName) : fFileName(std::move(fileName)) {}
    const std::filesystem::path& FileName() const { return fFileName; }

    // A missing file, section or key gives the default.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal, or hexadecimal with "$" or "0x"; anything else, or a value outside 32 bits, gives the default.
    std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const;
    // An integer value, non-zero is true.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // Sets one value, adding the section or key when missing; false when the file cannot be
    // written or a name or the value holds a line break.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, std::int32_t value);
    bool WriteBool(const QString& section, const QString& key, bool value);

private:
    std::filesystem::path fFileName;
};

} // namespace kestrova
