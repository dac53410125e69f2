/*
 * Exercises Notify and NotifyMsg against a local HTTPS test server. Notify first looks up a group
 * key with a GET to /fcm/notification, passing the group name as notification_key_name. It then
 * POSTs the data as compact UTF-8 JSON to /fcm/send, with "to" set to that key. Both requests
 * carry the JSON content type, the authorization key and the project id. An error status makes
 * Notify return false with a text, while an unusable lookup reply or a transport failure throws
 * EKestrovaError. NotifyMsgTest reads the account from settings kept in a temporary folder and
 * captures debug output so it can check what is logged.
 */
#include "archive/online/FirebaseMessaging.h"
#include "OnlineTestOptions.h"
#include "archive/online/OnlineSettings.h"
#include "base/Debug.h"
#include "platform/settings/RegFunc.h"
#include "support/TempDir.h"

#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <mutex>

using namespace kestrova;
using namespace kestrova::test;
using TMode = THttpReply::TMode;

namespace {

// Test-only values; the key's second half is searched for in the captured log lines at the end, so
// it must stay distinctive.
const QString cServerKey = QStringLiteral("AAAAtestkey:APA91b_secret_part_of_the_key");
const QString cProjectId = QStringLiteral("123456789012");

// Every lookup answers GROUP-KEY, and every send answers a body reporting that all devices failed;
// Notify still succeeds, which shows the send reply's content is not checked.
class FirebaseMessagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        fServer.Route("/fcm/notification", [](const THttpRequest&) {
            return THttpReply{200, R"({"notification_key":"GROUP-KEY"})", {}, TMode::Normal};
        });
        // A group whose devices all fail: the reply is not looked at.
        fServer.Route(
            "/fcm/send",
            THttpReply{
                200, R"({"success":0,"failure":2,"failed_registration_ids":["a","b"]})", {}, TMode::Normal});
    }

    bool Send(const QString& aGroup, const QJsonObject& aData, QString& aError) {
        return Notify(TestOptions(fServer), cServerKey, cProjectId, aGroup, aError, aData);
    }

    // Returns the recorded requests for one path, in the order the server received them.
    std::vector<THttpRequest> Requests(const std::string& aPath) const {
        std::vector<THttpRequest> found;
        for (const auto& request : fServer.Requests())
            if (request.Path == aPath) found.push_back(request);
        return found;
    }

    THttpsTestServer fServer;
};

// The text mixes non-ASCII letters with double quotes and a backslash, so the JSON body must
// escape both and still carry the letters as UTF-8.
QJsonObject Conclusion() {
    QJsonObject data;
    data.insert("type", "conclusion");
    data.insert("text", QStringLiteral("Ритм синусовый, ЧСС 72 уд/мин. \"Норма\" \\ ok"));
    return data;
}

} // namespace

TEST_F(FirebaseMessagingTest, LooksUpTheGroupAndSendsTheDataAsUtf8Json) {
    QString error;
    ASSERT_TRUE(Send(QStringLiteral("sender@example.org"), Conclusion(), error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());

    const auto lookups = Requests("/fcm/notification");
    const auto sends = Requests("/fcm/send");
    ASSERT_EQ(lookups.size(), 1u);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(lookups[0].Method, "GET");
    EXPECT_EQ(lookups[0].Query, "notification_key_name=sender%40example.org");
    EXPECT_EQ(sends[0].Method, "POST");
    for (const auto& request : {lookups[0], sends[0]}) {
        EXPECT_EQ(request.Header("content-type"), "application/json; charset=UTF-8");
        EXPECT_EQ(request.Header("authorization"), "key=" + cServerKey.toStdString());
        EXPECT_EQ(request.Header("project_id"), cProjectId.toStdString());
    }

    const QByteArray body = QByteArray::fromStdString(sends[0].Body);
    // Decoding to QString and encoding back gives the same bytes only if the body was valid UTF-8,
    // because invalid sequences would be replaced.
    EXPECT_TRUE(QString::fromUtf8(body).toUtf8() == body); // valid UTF-8
    EXPECT_TRUE(body.contains(QStringLiteral("Ритм синусовый").toUtf8()));
    EXPECT_FALSE(body.contains('\n')); // compact
    QJsonParseError parseError;
    const QJsonDocument sent = QJsonDocument::fromJson(body, &parseError);
    ASSERT_EQ(parseError.error, QJsonParseError::NoError);
    EXPECT_EQ(sent.object().value("to").toString(), "GROUP-KEY");
    // Comparing the parsed object with a fresh Conclusion() shows the quotes and the backslash
    // survived the escaping exactly.
    EXPECT_EQ(sent.object().value("data").toObject(), Conclusion());
}

// Free text from a recording stays one query value, whatever it holds.
TEST_F(FirebaseMessagingTest, GroupNameIsPercentEncoded) {
    // Reserved characters, spaces, non-ASCII letters (as UTF-8 bytes) and + / ? are all
    // percent-encoded, while letters, digits and - _ . ~ pass unchanged. Decoding the value must
    // give back the name.
    const struct {
        QString Name;
        std::string Query;
    } cases[] = {
        {"a&b=c#d e", "notification_key_name=a%26b%3Dc%23d%20e"},
        {QStringLiteral("Клиника №1"),
         "notification_key_name=%D0%9A%D0%BB%D0%B8%D0%BD%D0%B8%D0%BA%D0%B0%20%E2%84%961"},
        {"x+y/z?w", "notification_key_name=x%2By%2Fz%3Fw"},
        {"A-z_0.9~", "notification_key_name=A-z_0.9~"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_TRUE(Send(c.Name, QJsonObject(), error));
        const auto lookups = Requests("/fcm/notification");
        ASSERT_FALSE(lookups.empty());
        EXPECT_EQ(lookups.back().Query, c.Query);
        const QString value = QString::fromStdString(lookups.back().Query).section('=', 1);
        EXPECT_EQ(QUrl::fromPercentEncoding(value.toLatin1()), c.Name);
    }
}

// Each case builds its own server, so the request log starts empty; the case's route replaces one
// of the two default successes. A JSON body whose "error" is a string yields that string, and any
// other body yields the whole body. A failed lookup means no send at all.
TEST_F(FirebaseMessagingTest, ErrorRepliesGiveTheirText) {
    const struct {
        std::string Path;
        THttpReply Reply;
        QString Text;
        std::size_t Sends;
    } cases[] = {
        {"/fcm/notification",
         {400, R"({"error":"notification_key not found"})", {}, TMode::Normal},
         "notification_key not found",
         0},
        {"/fcm/notification",
         {401, "<html>Unauthorized</html>", {}, TMode::Normal},
         "<html>Unauthorized</html>",
         0},
        {"/fcm/notification", {400, R"({"error":42})", {}, TMode::Normal}, R"({"error":42})", 0},
        {"/fcm/send", {400, R"({"error":"InvalidParameters"})", {}, TMode::Normal}, "InvalidParameters", 1},
        {"/fcm/send", {500, "Ошибка сервера", {}, TMode::Normal}, QStringLiteral("Ошибка сервера"), 1},
    };
    // Notify returns false here instead of throwing, because each reply is an HTTP error status.
    for (const auto& c : cases) {
        THttpsTestServer server;
        server.Route("/fcm/notification", THttpReply{200, R"({"notification_key":"K"})", {}, TMode::Normal});
        server.Route("/fcm/send", THttpReply{200, "{}", {}, TMode::Normal});
        server.Route(c.Path, c.Reply);
        QString error;
        EXPECT_FALSE(Notify(TestOptions(server), cServerKey, cProjectId, "unknown", error, Conclusion()));
        EXPECT_EQ(error, c.Text);
        std::size_t sends = 0;
        for (const auto& request : server.Requests())
            sends += request.Path == "/fcm/send" ? 1u : 0u;
        EXPECT_EQ(sends, c.Sends) << c.Text.toStdString();
    }
}

// Lookups answered 200 whose body is not JSON, not an object, or has no string notification_key
// throw, as does a reply that stalls past 500 ms. In every case nothing is sent.
TEST_F(FirebaseMessagingTest, BadLookupRepliesAndTransportFailuresRaise) {
    const THttpReply cases[] = {
        {200, "not json", {}, TMode::Normal},
        {200, R"(["notification_key"])", {}, TMode::Normal},
        {200, R"({"notification_key":7})", {}, TMode::Normal},
        {200, R"({"other":"x"})", {}, TMode::Normal},
        {200, R"({"notification_key":"K"})", {}, TMode::Stall},
    };
    for (const auto& reply : cases) {
        THttpsTestServer server;
        server.Route("/fcm/notification", reply);
        THttpOptions options = TestOptions(server);
        options.StallTimeout = std::chrono::milliseconds(500);
        QString error;
        EXPECT_THROW(Notify(options, cServerKey, cProjectId, "g", error, Conclusion()), EKestrovaError)
            << reply.Body;
        for (const auto& request : server.Requests())
            EXPECT_NE(request.Path, "/fcm/send");
    }
}

// Points the settings root at a temporary folder and collects debug lines under a lock. TearDown
// puts the earlier sink back and clears the root so later tests see neither.
class NotifyMsgTest : public FirebaseMessagingTest {
protected:
    void SetUp() override {
        FirebaseMessagingTest::SetUp();
        SetSettingsRootFolder(TRootKey::rkLocalMachine, fDir.Path());
        fPrevious = SetDebugSink([this](std::string_view line) {
            std::lock_guard lock(fLock);
            fLines.emplace_back(line);
        });
    }
    void TearDown() override {
        SetDebugSink(fPrevious);
        SetSettingsRootFolder(TRootKey::rkLocalMachine, {});
    }
    // Writes the push server's address, the test CA file and the project id into the online
    // settings; the server key is written only when asked for, so the missing-key case can be
    // tested.
    void Configure(bool aWithKey) {
        SetStrParamToRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, cPushServiceValue,
                              QString::fromStdString(fServer.BaseUrl()));
        SetStrParamToRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, cCaFileValue,
                              QString::fromStdString(THttpsTestServer::CaFile().string()));
        SetStrParamToRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, cPushProjectIdValue, cProjectId);
        if (aWithKey)
            SetStrParamToRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, cPushServerKeyValue,
                                  cServerKey);
    }

    TempDir fDir;
    TDebugSink fPrevious;
    std::mutex fLock;
    std::vector<std::string> fLines;
};

// With nothing configured the update server's address is empty. A configured address loses its
// surrounding spaces and shares the CA file from the same settings, and the push account takes its
// server, key and project id from there too.
TEST_F(NotifyMsgTest, ServersAndCertificatesComeFromTheSettings) {
    EXPECT_TRUE(OnlineHttpOptions(cUpdateServerValue).BaseUrl.isEmpty()); // nothing built in
    Configure(true);
    SetStrParamToRegistry(TRootKey::rkLocalMachine, cOnlineSettingsKey, cUpdateServerValue,
                          " https://updates.test ");
    const THttpOptions update = OnlineHttpOptions(cUpdateServerValue);
    EXPECT_EQ(update.BaseUrl, "https://updates.test");
    EXPECT_EQ(update.CaFile, THttpsTestServer::CaFile());
    const TPushAccount push = PushAccountFromSettings();
    EXPECT_EQ(push.Http.BaseUrl.toStdString(), fServer.BaseUrl());
    EXPECT_EQ(push.ServerKey, cServerKey);
    EXPECT_EQ(push.ProjectId, cProjectId);
}

// Without a key NotifyMsg returns false with a "not configured" text before making any request.
TEST_F(NotifyMsgTest, WithoutAServerKeyNothingIsSent) {
    Configure(false);
    QString error;
    EXPECT_FALSE(NotifyMsg("g", Conclusion(), error));
    EXPECT_TRUE(error.contains("not configured"));
    EXPECT_TRUE(fServer.Requests().empty());
}

// Three runs are checked: one success, a 404 lookup that returns false, and a truncated lookup
// that throws. The debug lines they produced must not contain any part of the server key.
TEST_F(NotifyMsgTest, SendsWithTheAccountFromTheSettingsAndNeverLogsTheKey) {
    Configure(true);
    QString error;
    EXPECT_TRUE(NotifyMsg("g", Conclusion(), error));
    ASSERT_EQ(Requests("/fcm/send").size(), 1u);
    EXPECT_EQ(Requests("/fcm/send")[0].Header("authorization"), "key=" + cServerKey.toStdString());

    fServer.Route("/fcm/notification", THttpReply{404, "missing", {}, TMode::Normal});
    EXPECT_FALSE(NotifyMsg("g", Conclusion(), error));
    fServer.Route("/fcm/notification", THttpReply{200, "bad", {}, TMode::Truncated});
    EXPECT_THROW(NotifyMsg("g", Conclusion(), error), EKestrovaError);
    std::lock_guard lock(fLock);
    EXPECT_FALSE(fLines.empty()); // the failures were logged ...
    for (const auto& line : fLines)
        EXPECT_EQ(line.find("secret_part"), std::string::npos) << line; // ... without the key
}
