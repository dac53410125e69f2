#pragma once
// Notices to the party that sent a recording: the sender address stored in a recording
// names a device group of the push service; its notification key is looked up by that
// name, and a data message is sent to the key. Both calls block while the requests run;
// calls on several threads at once are independent.

#include "archive/online/HttpClient.h"

#include <QJsonObject>
#include <QString>

namespace kestrova {

inline const QString cNotificationKeyPath = QStringLiteral("/fcm/notification?notification_key_name=");
inline const QString cSendPath = QStringLiteral("/fcm/send");

// Looks up the group's key and sends {"to": key, "data": aData}. True when the message was
// accepted. An HTTP error status gives false with the reply's "error" member, or its whole
// body when that is not a JSON object with one; no send follows a failed lookup. Other
// failures (no connection, TLS, a lookup reply without "notification_key") throw
// EKestrovaError. aData is taken by value: nothing is left for the caller to release.
bool Notify(const THttpOptions& aHttp, const QString& aServerKey, const QString& aProjectId,
            const QString& aGroupName, QString& aErrorText, QJsonObject aData);

// Notify with the operator's push account from the settings; without a service address,
// server key or project id it returns false with a text saying so and sends nothing.
bool NotifyMsg(const QString& aGroupName, QJsonObject aData, QString& aErrorText);

} // namespace kestrova
