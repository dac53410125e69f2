#pragma once
// Typed settings routines over the settings store: each names the scope
// (current user or local machine), a key path and a value. Readers never fail: a missing
// key or value, a value of another kind or an unreadable store gives the default. Writers
// create the key when missing and return false when the value could not be stored.

#include "platform/settings/SettingsStore.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace kestrova {

inline const QString cProductRegistryPath = QStringLiteral("SOFTWARE\\Brevant\\Kestrova");
// The phase-graph edition keeps its records folder, language and update check here.
inline const QString cMrxRegistryPath = QStringLiteral("SOFTWARE\\Brevant\\KestrovaMrx");

bool KeyExist(TRootKey root, const QString& key);
// Fills list with the names of the key's sub-keys; false (list emptied) when the key is missing.
bool ReadKeySection(TRootKey root, const QString& key, QStringList& list);

// An empty stored text also gives the default.
QString GetStrParamFromRegistry(TRootKey root, const QString& key, const QString& name,
                                const QString& defaultValue);
std::int32_t GetIntParamFromRegistry(TRootKey root, const QString& key, const QString& name,
                                     std::int32_t defaultValue);
double GetFloatParamFromRegistry(TRootKey root, const QString& key, const QString& name, double defaultValue);
bool GetBoolParamFromRegistry(TRootKey root, const QString& key, const QString& name, bool defaultValue);

bool SetStrParamToRegistry(TRootKey root, const QString& key, const QString& name, const QString& value);
bool SetIntParamToRegistry(TRootKey root, const QString& key, const QString& name, std::int32_t value);
// Stored as 8 bytes of binary data (a little-endian double).
bool SetFloatParamToRegistry(TRootKey root, const QString& key, const QString& name, double value);
bool SetBoolParamToRegistry(TRootKey root, const QString& key, const QString& name, bool value);

bool CheckKey(TRootKey root, const QString& key);
bool DeleteKey(TRootKey root, const QString& key);

} // namespace kestrova
