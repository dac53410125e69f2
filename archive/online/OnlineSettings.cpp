/*
 * Reads the online services' addresses, certificate file and push account from the local-machine
 * settings under cOnlineSettingsKey. Each value is trimmed, with an empty default.
 */
#include "archive/online/OnlineSettings.h"

#include "platform/settings/RegFunc.h"

namespace kestrova {

namespace {

QString ReadValue(const QString& aName) {
    return GetStrParamFromRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, aName, QString()).trimmed();
}

} // namespace

THttpOptions OnlineHttpOptions(const QString& aServerValue) {
    THttpOptions options;
    options.BaseUrl = ReadValue(aServerValue);
    options.CaFile = ReadValue(cCaFileValue).toStdString();
    return options;
}

TPushAccount PushAccountFromSettings() {
    TPushAccount account;
    // The push service takes its address from the PushService value and shares the CaFile value
    // with the other servers.
    account.Http = OnlineHttpOptions(cPushServiceValue);
    account.ServerKey = ReadValue(cPushServerKeyValue);
    account.ProjectId = ReadValue(cPushProjectIdValue);
    return account;
}

} // namespace kestrova
