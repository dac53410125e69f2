/*
 * Keeps the settings of two scopes, current user and machine, in a JSON file in each store's
 * folder, guarded by one process-wide mutex. The file is one object whose members are normalized
 * key paths. Each key holds an object of named values, and each value is an object whose single
 * member names its kind, such as {"string": "x"} or {"binary": "0A1B"}. Readers load the file
 * inside Locked and search names ignoring case. Writers go through Modify, which loads, edits and
 * saves the whole file under the same lock, after setting a corrupt file aside. Floats travel as 8
 * little-endian bytes through the binary kind.
 */
#include "platform/settings/SettingsStore.h"

#include "base/ByteOrder.h"
#include "base/Debug.h"
#include "base/Errors.h"
#include "base/FileStream.h"

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QStandardPaths>

#include <bit>
#include <cctype>
#include <cmath>
#include <mutex>

namespace kestrova {

namespace {

// Every store in the process shares one lock, so a read-modify-write is never interleaved.
std::mutex& StoreMutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& RootOverride(TRootKey root) {
    // Empty paths mean no override; both are read and set only under StoreMutex.
    static std::filesystem::path user, machine;
    return root == TRootKey::rkCurrentUser ? user : machine;
}

std::filesystem::path DefaultRoot(TRootKey root) {
    if (root == TRootKey::rkCurrentUser) {
        // When the lookup gives nothing, ~/.config is used instead.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        if (folder.isEmpty()) folder = QDir::homePath() + "/.config";
        return std::filesystem::path(folder.toStdString()) / "Kestrova";
    }
    // The last of the configuration folders is the system-wide one (/etc/xdg).
    const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // The first entry is the user's writable location, so with fewer than two entries /etc/xdg is
    // assumed.
    const QString system = all.size() > 1 ? all.last() : QStringLiteral("/etc/xdg");
    return std::filesystem::path(system.toStdString()) / "Kestrova";
}

// "\A\\B\" -> "A\B": key paths ignore empty components.
QString NormalizeKey(const QString& key) {
    // '/' counts as a separator too, so "A/B" and "A\\B" name the same key.
    return QString(key).replace('/', '\\').split('\\', Qt::SkipEmptyParts).join('\\');
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The spelling under which a key or value is stored, found ignoring case.
std::optional<QString> FindName(const QJsonObject& obj, const QString& name) {
    // An exact match is tried first; otherwise the first case-insensitive match in the object's
    // sorted key order is taken.
    if (obj.contains(name)) return name;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (SameName(it.key(), name)) return it.key();
    return std::nullopt;
}

QString ParentKey(const QString& key) {
    const auto pos = key.lastIndexOf('\\');
    // A top-level key's parent is the empty path, which SubKeys uses to list the root's children.
    return pos < 0 ? QString() : key.left(pos);
}

enum class TLoadState { lsOk, lsMissing, lsCorrupt };

struct TLoaded {
    TLoadState State = TLoadState::lsMissing;
    QJsonObject Keys;
};

TLoaded LoadFile(const std::filesystem::path& file) {
    TLoaded result;
    std::optional<Bytes> bytes;
    try {
        bytes = ReadRegularFile(file, static_cast<std::uint64_t>(TSettingsStore::cMaxFileSize));
    } catch (const EKestrovaError& e) {
        DebugMsg(std::string("Settings file is not read: ") + e.what());
        result.State = TLoadState::lsCorrupt;
        return result;
    }
    // A missing file is lsMissing with no keys; from here on, anything but a well-formed object of
    // objects is lsCorrupt.
    if (!bytes) return result;
    result.State = TLoadState::lsCorrupt;
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()),
                                                        static_cast<qsizetype>(bytes->size())),
                                &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        DebugMsg("Settings file is corrupt: " + file.string());
        return result;
    }
    result.Keys = doc.object();
    // Each key must map to an object; one bad member discards all of the file's keys, not just
    // that key.
    for (auto it = result.Keys.begin(); it != result.Keys.end(); ++it)
        if (!it.value().isObject()) {
            DebugMsg("Settings file is corrupt: " + file.string());
            result.Keys = {};
            return result;
        }
    result.State = TLoadState::lsOk;
    return result;
}

// A value is an object with one member naming its kind: {"integer": 5}.
std::optional<QJsonValue> FindValue(const QJsonObject& keys, const QString& key, const QString& name,
                                    const char* kind) {
    const auto keyName = FindName(keys, NormalizeKey(key));
    if (!keyName) return std::nullopt;
    const QJsonObject values = keys.value(*keyName).toObject();
    const auto valueName = FindName(values, name);
    if (!valueName) return std::nullopt;
    const QJsonObject value = values.value(*valueName).toObject();
    // A value of another kind, or one with extra members, reads as absent: {"string": "5"} gives
    // nothing to an integer read.
    if (value.size() != 1 || !value.contains(QLatin1String(kind))) return std::nullopt;
    return value.value(QLatin1String(kind));
}

std::optional<std::int32_t> JsonToInt32(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Only whole numbers within 32 bits pass: 5.0 gives 5, while 5.5 and 3e9 give nothing.
    if (d != std::trunc(d) || d < INT32_MIN || d > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(d);
}

// Adds the key and every parent missing from keys; returns the stored spelling.
QString EnsureKey(QJsonObject& keys, const QString& key) {
    const QString path = NormalizeKey(key);
    if (const auto existing = FindName(keys, path)) return *existing;
    const QString parent = ParentKey(path);
    // Creating "A\\B\\C" in an empty file adds "A", "A\\B" and "A\\B\\C", each an empty object, so
    // SubKeys finds every level.
    if (!parent.isEmpty()) EnsureKey(keys, parent);
    keys.insert(path, QJsonObject());
    return path;
}

bool SaveFile(const std::filesystem::path& folder, const std::filesystem::path& file,
              const QJsonObject& keys) {
    if (!QDir().mkpath(QString::fromStdString(folder.string()))) return false;
    QSaveFile f(QString::fromStdString(file.string()));
    // QSaveFile writes to a temporary file and commit() puts it in place, so readers see either
    // the old file or the new one whole.
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QByteArray data = QJsonDocument(keys).toJson(QJsonDocument::Indented);
    if (f.write(data) != data.size()) {
        // After cancelWriting the temporary file is dropped and the old file stays.
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

} // namespace

std::filesystem::path SettingsRootFolder(TRootKey root) {
    std::lock_guard lock(StoreMutex());
    const auto& over = RootOverride(root);
    // An empty override falls back to the default location, which is worked out afresh on each
    // call.
    return over.empty() ? DefaultRoot(root) : over;
}

void SetSettingsRootFolder(TRootKey root, const std::filesystem::path& folder) {
    std::lock_guard lock(StoreMutex());
    RootOverride(root) = folder;
}

TSettingsStore::TSettingsStore(std::filesystem::path folder) : fFolder(std::move(folder)) {}

namespace {

// Runs f under the store lock and returns its result, so no write can land in the middle of a
// load.
template <typename F> auto Locked(F&& f) {
    std::lock_guard lock(StoreMutex());
    return f();
}

// Loads, lets change() edit the keys (returning false to write nothing) and saves.
template <typename F>
bool Modify(const std::filesystem::path& folder, const std::filesystem::path& file, F&& change) {
    std::lock_guard lock(StoreMutex());
    TLoaded loaded = LoadFile(file);
    if (loaded.State == TLoadState::lsCorrupt) {
        // Keep what cannot be read instead of overwriting it silently.
        std::error_code ec;
        // The file gets ".corrupt" appended to its name, also when the read threw, as for a file
        // over cMaxFileSize. If the rename fails, the write is refused, so content that cannot be
        // read is never overwritten.
        std::filesystem::rename(file, std::filesystem::path(file) += ".corrupt", ec);
        if (ec) return false;
        loaded.Keys = {};
    }
    // When the change returns false, nothing is saved.
    if (!change(loaded.Keys)) return false;
    return SaveFile(folder, file, loaded.Keys);
}

bool WriteValue(const std::filesystem::path& folder, const std::filesystem::path& file, const QString& key,
                const QString& name, const char* kind, const QJsonValue& value) {
    return Modify(folder, file, [&](QJsonObject& keys) {
        const QString keyName = EnsureKey(keys, key);
        QJsonObject values = keys.value(keyName).toObject();
        // An existing value keeps its stored spelling and is replaced whole, even if it was of
        // another kind; a new value takes the name as given.
        const QString valueName = FindName(values, name).value_or(name);
        values.insert(valueName, QJsonObject{{QLatin1String(kind), value}});
        keys.insert(keyName, values);
        return true;
    });
}

} // namespace

bool TSettingsStore::KeyExists(const QString& key) const {
    return Locked([&] {
        const TLoaded loaded = LoadFile(FileName());
        const QString path = NormalizeKey(key);
        // The empty path means the root: it exists only when the file loaded cleanly, even if the
        // file holds no keys.
        return path.isEmpty() ? loaded.State == TLoadState::lsOk : FindName(loaded.Keys, path).has_value();
    });
}

std::optional<QStringList> TSettingsStore::SubKeys(const QString& key) const {
    return Locked([&]() -> std::optional<QStringList> {
        const TLoaded loaded = LoadFile(FileName());
        const QString path = NormalizeKey(key);
        if (!path.isEmpty() && !FindName(loaded.Keys, path)) return std::nullopt;
        if (path.isEmpty() && loaded.State != TLoadState::lsOk) return std::nullopt;
        QStringList names;
        // Children are the keys whose parent path equals this one, ignoring case: with keys "A",
        // "A\\B" and "A\\B\\C", SubKeys("A") gives ["B"].
        for (auto it = loaded.Keys.begin(); it != loaded.Keys.end(); ++it)
            if (SameName(ParentKey(it.key()), path))
                names.append(it.key().mid(it.key().lastIndexOf('\\') + 1));
        return names;
    });
}

std::optional<QString> TSettingsStore::ReadString(const QString& key, const QString& name) const {
    return Locked([&]() -> std::optional<QString> {
        const auto v = FindValue(LoadFile(FileName()).Keys, key, name, "string");
        if (!v || !v->isString()) return std::nullopt;
        return v->toString();
    });
}

std::optional<std::int32_t> TSettingsStore::ReadInteger(const QString& key, const QString& name) const {
    return Locked([&]() -> std::optional<std::int32_t> {
        const QJsonObject keys = LoadFile(FileName()).Keys;
        // An integer read falls back to a stored boolean as 1 or 0. An integer entry that is not a
        // whole 32-bit number gives nothing, and the boolean is then not tried.
        if (const auto v = FindValue(keys, key, name, "integer")) return JsonToInt32(*v);
        if (const auto b = FindValue(keys, key, name, "boolean"); b && b->isBool())
            return b->toBool() ? 1 : 0;
        return std::nullopt;
    });
}

std::optional<std::vector<std::uint8_t>> TSettingsStore::ReadBinary(const QString& key,
                                                                    const QString& name) const {
    return Locked([&]() -> std::optional<std::vector<std::uint8_t>> {
        const auto v = FindValue(LoadFile(FileName()).Keys, key, name, "binary");
        if (!v || !v->isString()) return std::nullopt;
        const QByteArray hex = v->toString().toLatin1();
        // The text must be whole pairs of hex digits; fromHex alone would skip bad characters, so
        // "0G" is refused here.
        if (hex.size() % 2 != 0) return std::nullopt;
        for (const char c : hex)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const QByteArray bytes = QByteArray::fromHex(hex);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    });
}

std::optional<double> TSettingsStore::ReadFloat(const QString& key, const QString& name) const {
    const auto bytes = ReadBinary(key, name);
    if (!bytes || bytes->size() != sizeof(double)) return std::nullopt;
    // Exactly 8 bytes are required; they are read as a little-endian double, matching WriteFloat.
    return get_f64le(*bytes, 0);
}

std::optional<bool> TSettingsStore::ReadBool(const QString& key, const QString& name) const {
    return Locked([&]() -> std::optional<bool> {
        const QJsonObject keys = LoadFile(FileName()).Keys;
        if (const auto b = FindValue(keys, key, name, "boolean")) {
            // A boolean entry of another JSON type gives nothing; an integer entry reads true when
            // it is non-zero.
            if (!b->isBool()) return std::nullopt;
            return b->toBool();
        }
        if (const auto v = FindValue(keys, key, name, "integer")) {
            const auto i = JsonToInt32(*v);
            if (!i) return std::nullopt;
            return *i != 0;
        }
        return std::nullopt;
    });
}

bool TSettingsStore::CreateKey(const QString& key) {
    return Modify(fFolder, FileName(), [&](QJsonObject& keys) {
        EnsureKey(keys, key);
        return true;
    });
}

bool TSettingsStore::WriteString(const QString& key, const QString& name, const QString& value) {
    return WriteValue(fFolder, FileName(), key, name, "string", value);
}

bool TSettingsStore::WriteInteger(const QString& key, const QString& name, std::int32_t value) {
    return WriteValue(fFolder, FileName(), key, name, "integer", value);
}

bool TSettingsStore::WriteBinary(const QString& key, const QString& name,
                                 const std::vector<std::uint8_t>& value) {
    QByteArray bytes;
    for (const std::uint8_t b : value)
        bytes.append(static_cast<char>(b));
    // Bytes are stored as upper-case hex text: {0x0A, 0xFF} becomes "0AFF".
    return WriteValue(fFolder, FileName(), key, name, "binary", QString::fromLatin1(bytes.toHex().toUpper()));
}

bool TSettingsStore::WriteFloat(const QString& key, const QString& name, double value) {
    Bytes bytes(sizeof(double));
    // The double's bit pattern goes in little-endian, so 1.0 is stored as "000000000000F03F".
    put_u64le(bytes, 0, std::bit_cast<std::uint64_t>(value));
    return WriteBinary(key, name, bytes);
}

bool TSettingsStore::WriteBool(const QString& key, const QString& name, bool value) {
    return WriteValue(fFolder, FileName(), key, name, "boolean", value);
}

bool TSettingsStore::DeleteKey(const QString& key) {
    return Modify(fFolder, FileName(), [&](QJsonObject& keys) {
        const QString path = NormalizeKey(key);
        const auto stored = FindName(keys, path);
        // The root cannot be deleted, and a missing key returns false without saving.
        if (path.isEmpty() || !stored) return false;
        const QString prefix = *stored + '\\';
        for (auto it = keys.begin(); it != keys.end();) {
            // The key and every descendant go: deleting "A" removes "A\\B" but not "AB", because
            // the prefix includes the separator.
            if (SameName(it.key(), *stored) || it.key().startsWith(prefix, Qt::CaseInsensitive))
                it = keys.erase(it);
            else
                ++it;
        }
        return true;
    });
}

} // namespace kestrova
