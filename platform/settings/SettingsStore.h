#pragma once
// Typed settings: one JSON file per scope (current user,
// local machine) holding key paths such as "SOFTWARE\Brevant\Kestrova" with named values
// of four kinds (string, 32-bit integer, binary, Boolean). Key paths and value names
// compare ignoring case. Every call reads the file afresh, and every
// write replaces it atomically, so other processes never see a half-written file.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kestrova {

enum class TRootKey { rkCurrentUser, rkLocalMachine };

// Folder holding a scope's file. Defaults: "<user config folder>/Kestrova" and
// "<system config folder>/Kestrova"; tests point both at a temporary folder.
std::filesystem::path SettingsRootFolder(TRootKey root);
// An empty folder restores the default.
void SetSettingsRootFolder(TRootKey root, const std::filesystem::path& folder);

class TSettingsStore {
public:
    static constexpr const char* cFileName = "settings.json";
    // Files above this size are treated as corrupt rather than read.
    static constexpr std::int64_t cMaxFileSize = 16 * 1024 * 1024;

    explicit TSettingsStore(std::filesystem::path folder);
    static TSettingsStore ForRoot(TRootKey root) { return TSettingsStore(SettingsRootFolder(root)); }

    std::filesystem::path FileName() const { return fFolder / cFileName; }

    // Readers: nullopt when the key or value is missing, of another kind, or the file is
    // unreadable or corrupt. They never throw.
    bool KeyExists(const QString& key) const;
    std::optional<QStringList> SubKeys(const QString& key) const;
    std::optional<QString> ReadString(const QString& key, const QString& name) const;
    // Integer values; a Boolean value reads as 0 or 1 (Booleans are kept as integers).
    std::optional<std::int32_t> ReadInteger(const QString& key, const QString& name) const;
    std::optional<std::vector<std::uint8_t>> ReadBinary(const QString& key, const QString& name) const;
    // A binary value of exactly 8 bytes, a little-endian double.
    std::optional<double> ReadFloat(const QString& key, const QString& name) const;
    // Boolean values, or integer values where non-zero is true.
    std::optional<bool> ReadBool(const QString& key, const QString& name) const;

    // Writers create the key and its parents when missing and return false when the file
    // cannot be written; a corrupt file is kept beside as "settings.json.corrupt".
    bool CreateKey(const QString& key);
    bool WriteString(const QString& key, const QString& name, const QString& value);
    bool WriteInteger(const QString& key, const QString& name, std::int32_t value);
    bool WriteBinary(const QString& key, const QString& name, const std::vector<std::uint8_t>& value);
    bool WriteFloat(const QString& key, const QString& name, double value);
    bool WriteBool(const QString& key, const QString& name, bool value);
    // Removes the key with its sub-keys; false when it does not exist or on a write failure.
    bool DeleteKey(const QString& key);

private:
    std::filesystem::path fFolder;
};

} // namespace kestrova
