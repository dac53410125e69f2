/*
 * Maps each settings routine onto a TSettingsStore made afresh for the scope on every call, and
 * turns the store's optional results into the caller's defaults. The store loads its file anew for
 * each call, so these routines hold no state between calls.
 */
#include "platform/settings/RegFunc.h"

namespace kestrova {

namespace {
// A new store is made for every call; nothing is cached here.
TSettingsStore Store(TRootKey root) {
    return TSettingsStore::ForRoot(root);
}
} // namespace

bool KeyExist(TRootKey root, const QString& key) {
    return Store(root).KeyExists(key);
}

bool ReadKeySection(TRootKey root, const QString& key, QStringList& list) {
    // The list is cleared first, so a missing key leaves it empty rather than holding the caller's
    // old contents.
    list.clear();
    const auto names = Store(root).SubKeys(key);
    if (!names) return false;
    list = *names;
    return true;
}

QString GetStrParamFromRegistry(TRootKey root, const QString& key, const QString& name,
                                const QString& defaultValue) {
    const auto value = Store(root).ReadString(key, name);
    // A stored empty text counts as missing and gives the default.
    return value && !value->isEmpty() ? *value : defaultValue;
}

std::int32_t GetIntParamFromRegistry(TRootKey root, const QString& key, const QString& name,
                                     std::int32_t defaultValue) {
    // The store also reads a stored boolean as 1 or 0 here.
    return Store(root).ReadInteger(key, name).value_or(defaultValue);
}

double GetFloatParamFromRegistry(TRootKey root, const QString& key, const QString& name,
                                 double defaultValue) {
    return Store(root).ReadFloat(key, name).value_or(defaultValue);
}

bool GetBoolParamFromRegistry(TRootKey root, const QString& key, const QString& name, bool defaultValue) {
    return Store(root).ReadBool(key, name).value_or(defaultValue);
}

bool SetStrParamToRegistry(TRootKey root, const QString& key, const QString& name, const QString& value) {
    return Store(root).WriteString(key, name, value);
}

bool SetIntParamToRegistry(TRootKey root, const QString& key, const QString& name, std::int32_t value) {
    return Store(root).WriteInteger(key, name, value);
}

bool SetFloatParamToRegistry(TRootKey root, const QString& key, const QString& name, double value) {
    return Store(root).WriteFloat(key, name, value);
}

bool SetBoolParamToRegistry(TRootKey root, const QString& key, const QString& name, bool value) {
    return Store(root).WriteBool(key, name, value);
}

// This also succeeds when the key already exists, since the file is then saved unchanged.
bool CheckKey(TRootKey root, const QString& key) {
    return Store(root).CreateKey(key);
}

bool DeleteKey(TRootKey root, const QString& key) {
    return Store(root).DeleteKey(key);
}

} // namespace kestrova
