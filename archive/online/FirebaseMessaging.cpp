/*
 * Sends a data message to a push-service device group in two requests over one THttpClient. Notify
 * sets the key and project headers once, GETs the group's notification key by the group's name,
 * then POSTs {"to": key, "data": aData} to the send path. An error status from either request
 * gives false and a text from ErrorText, and a failed lookup means no POST is made. A lookup reply
 * without a string key throws instead. NotifyMsg reads the account from the settings and refuses
 * before any request when a field is empty.
 */
#include "archive/online/FirebaseMessaging.h"

#include "archive/online/OnlineSettings.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

namespace kestrova {

namespace {

// The error text of a reply with an error status.
QString ErrorText(const EHttpProtocolError& aError) {
    // Only an HTTP error status reaches here, and its body is at most the client's MaxBodySize
    // bytes, because THttpClient cuts error bodies there.
    const QByteArray& body = aError.Body();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // For example, {"error":"x"} gives "x", while {"error":5}, a JSON array or plain text gives
    // the whole body as UTF-8.
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonValue error = document.object().value(QStringLiteral("error"));
        if (error.isString()) return error.toString();
    }
    return QString::fromUtf8(body);
}

} // namespace

bool Notify(const THttpOptions& aHttp, const QString& aServerKey, const QString& aProjectId,
            const QString& aGroupName, QString& aErrorText, QJsonObject aData) {
    THttpClient client(aHttp);
    client.SetHeader("Content-Type", "application/json; charset=UTF-8");
    // The headers stay on the client, so the GET and the POST below both carry them.
    client.SetHeader("Authorization", "key=" + aServerKey.toUtf8());
    client.SetHeader("project_id", aProjectId.toUtf8());

    // Free text from a recording: encoded so that it stays one query value.
    const QString lookup = cNotificationKeyPath + QString::fromLatin1(QUrl::toPercentEncoding(aGroupName));
    QByteArray reply;
    try {
        // Only EHttpProtocolError is caught here. Connection, TLS, time-out and size failures are
        // other EHttpError types and reach the caller as exceptions.
        reply = client.Get(lookup);
    } catch (const EHttpProtocolError& e) {
        aErrorText = ErrorText(e);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw EKestrovaError("The push service's key lookup reply is not a JSON object");
    const QJsonValue key = document.object().value(QStringLiteral("notification_key"));
    if (!key.isString()) throw EKestrovaError("The push service's key lookup reply has no notification key");

    QJsonObject message;
    // The key is inserted as the JSON string value taken from the lookup reply.
    message.insert(QStringLiteral("to"), key);
    message.insert(QStringLiteral("data"), std::move(aData));
    try {
        // The reply's content is not looked at: a group whose devices fail must not
        // hold up the notices to other senders.
        (void)client.Post(cSendPath, QJsonDocument(message).toJson(QJsonDocument::Compact));
    } catch (const EHttpProtocolError& e) {
        aErrorText = ErrorText(e);
        return false;
    }
    // True only when both the lookup and the send returned a 2xx status.
    return true;
}

bool NotifyMsg(const QString& aGroupName, QJsonObject aData, QString& aErrorText) {
    const TPushAccount account = PushAccountFromSettings();
    // PushAccountFromSettings trims every value, so a value of only blanks also counts as unset
    // here.
    if (account.Http.BaseUrl.isEmpty() || account.ServerKey.isEmpty() || account.ProjectId.isEmpty()) {
        aErrorText = QStringLiteral("Push notifications are not configured: the service address, server key "
                                    "and project id must be set");
        return false;
    }
    return Notify(account.Http, account.ServerKey, account.ProjectId, aGroupName, aErrorText,
                  std::move(aData));
}

} // namespace kestrova
