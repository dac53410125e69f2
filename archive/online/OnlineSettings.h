#pragma once
// Where the online services find their servers and the push account. These are the
// operator's values, kept in the local-machine settings under the product key; nothing is
// compiled in. The server key is a secret: it is read here and sent, never logged.

#include "archive/online/HttpClient.h"
#include "platform/settings/RegFunc.h"

#include <QString>

namespace kestrova {

inline const QString cOnlineSettingsKey = cProductRegistryPath + QStringLiteral("\\Online");
inline const QString cUpdateServerValue = QStringLiteral("UpdateServer");
inline const QString cPushServiceValue = QStringLiteral("PushService");
inline const QString cPushServerKeyValue = QStringLiteral("PushServerKey");
inline const QString cPushProjectIdValue = QStringLiteral("PushProjectId");
// Certificates trusted for both servers; empty for the system's store.
inline const QString cCaFileValue = QStringLiteral("CaFile");

// Client options with the given setting's server address and the trusted certificates.
THttpOptions OnlineHttpOptions(const QString& aServerValue);

struct TPushAccount {
    THttpOptions Http;
    QString ServerKey;
    QString ProjectId;
};
TPushAccount PushAccountFromSettings();

} // namespace kestrova
