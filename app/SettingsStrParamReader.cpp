/*
 * Reads one string setting for the Holter conversion. rrLocalMachine maps to the settings store's
 * local-machine root and every other root to the current user. A null QString is passed as the
 * default.
 */
#include "app/SettingsStrParamReader.h"

#include "platform/settings/RegFunc.h"

namespace kestrova {

std::string TSettingsStrParamReader::ReadStrParam(TRegistryRoot aRoot, const std::string& aKey,
                                                  const std::string& aName) {
    const TRootKey root = aRoot == rrLocalMachine ? TRootKey::rkLocalMachine : TRootKey::rkCurrentUser;
    return GetStrParamFromRegistry(root, QString::fromStdString(aKey), QString::fromStdString(aName),
                                   QString())
        .toStdString();
}

} // namespace kestrova
