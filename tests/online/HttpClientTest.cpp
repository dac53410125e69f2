/*
 * Tests THttpClient against a local HTTPS test server whose routes give fixed or computed replies
 * in several modes: normal, without a length, truncated, stalled, silent and slow. An HTTP error
 * status raises EHttpProtocolError carrying the status and a body capped at MaxBodySize. Every
 * other failure raises a plain EHttpError: a plain-HTTP redirect, a short or oversized body, a
 * stall, an untrusted certificate, a handshake timeout or a missing address. Downloads write a
 * file and report progress through the OnWorkBegin, OnWork and OnWorkEnd handlers, and can be
 * cancelled from inside them.
 */
#include "OnlineTestOptions.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace kestrova;
using namespace kestrova::test;
using TMode = THttpReply::TMode;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::filesystem::path& aFile) {
    std::ifstream in(aFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The letters a to z repeat, so every prefix of Pattern(n) equals Pattern(k) for its length k,
// which the capped-body check relies on.
std::string Pattern(std::size_t aSize) {
    std::string text(aSize, '\0');
    for (std::size_t i = 0; i < aSize; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// fOptions is initialised from fServer, so fServer must stay declared before it.
class HttpClientTest : public ::testing::Test {
protected:
    THttpsTestServer fServer;
    THttpOptions fOptions = TestOptions(fServer);
    TempDir fDir;
};

} // namespace

TEST_F(HttpClientTest, GetAndPostCarryHeadersAndBodies) {
    fServer.Route("/get", THttpReply{200, "hello", {}, TMode::Normal});
    fServer.Route("/post", [](const THttpRequest& r) {
        return THttpReply{200, "got " + r.Body, {}, TMode::Normal};
    });
    THttpClient client(fOptions);
    client.SetHeader("X-One", "1");
    // Header names are matched without regard to case, so this replaces the value set on the line
    // before.
    client.SetHeader("x-one", "2"); // replaces
    EXPECT_EQ(client.Get("/get"), "hello");
    EXPECT_EQ(client.Post("/post", R"({"a":1})"), R"(got {"a":1})");
    const auto requests = fServer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(requests[0].Header("x-one"), "2");
    EXPECT_EQ(requests[1].Method, "POST");
    EXPECT_EQ(requests[1].Body, R"({"a":1})");
}

TEST_F(HttpClientTest, ErrorStatusCarriesItsBodyUpToTheCap) {
    fServer.Route("/small", THttpReply{404, "no such thing", {}, TMode::Normal});
    fServer.Route("/large", THttpReply{400, Pattern(100'000), {}, TMode::Normal});
    // With the cap at 1000, the 100000-byte error body comes back as its first 1000 bytes, which
    // by the Pattern rule equal Pattern(1000).
    fOptions.MaxBodySize = 1000;
    THttpClient client(fOptions);
    try {
        client.Get("/small");
        FAIL() << "no error";
    } catch (const EHttpProtocolError& e) {
        EXPECT_EQ(e.Status(), 404);
        EXPECT_EQ(e.Body(), "no such thing");
    }
    try {
        client.Get("/large");
        FAIL() << "no error";
    } catch (const EHttpProtocolError& e) {
        EXPECT_EQ(e.Status(), 400);
        EXPECT_EQ(e.Body().toStdString(), Pattern(1000));
    }
    EXPECT_THROW(client.Get("/unknown"), EHttpProtocolError);
}

// The HTTPS redirect is followed, but the plain-HTTP one must fail as a transfer error, not a
// status. The catch order matters because EHttpProtocolError must be caught before its base
// EHttpError. The three requests recorded show that the plain-HTTP target was never fetched.
TEST_F(HttpClientTest, RedirectsAreFollowedToHttpsOnly) {
    fServer.Route("/final", THttpReply{200, "arrived", {}, TMode::Normal});
    fServer.Route("/to-https",
                  THttpReply{302, "", {{"Location", fServer.BaseUrl() + "/final"}}, TMode::Normal});
    fServer.Route("/to-http",
                  THttpReply{302,
                             "",
                             {{"Location", "http://127.0.0.1:" + std::to_string(fServer.Port()) + "/final"}},
                             TMode::Normal});
    THttpClient client(fOptions);
    EXPECT_EQ(client.Get("/to-https"), "arrived");
    try {
        client.Get("/to-http");
        FAIL() << "plain HTTP redirect followed";
    } catch (const EHttpProtocolError&) {
        FAIL() << "reported as a status";
    } catch (const EHttpError&) {
    }
    const auto requests = fServer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Path, "/final");
    EXPECT_EQ(requests[2].Path, "/to-http");
}

TEST_F(HttpClientTest, BodyWithoutLengthEndsWithTheConnection) {
    // Without a length, the body ends only when the server closes the connection.
    fServer.Route("/open", THttpReply{200, Pattern(50'000), {}, TMode::NoLength});
    THttpClient client(fOptions);
    EXPECT_EQ(client.Get("/open").toStdString(), Pattern(50'000));
}

// Every failure that is not an HTTP status: none may return a body.
TEST_F(HttpClientTest, TransferFailuresRaise) {
    // Each path gets a fresh client. The 20000-byte bodies exceed the 10000-byte cap both with and
    // without a declared length, and a stall fails after 500 ms without data.
    fOptions.MaxBodySize = 10'000;
    fOptions.StallTimeout = std::chrono::milliseconds(500);
    fServer.Route("/truncated", THttpReply{200, Pattern(5'000), {}, TMode::Truncated});
    fServer.Route("/oversized", THttpReply{200, Pattern(20'000), {}, TMode::Normal});
    fServer.Route("/oversized-open", THttpReply{200, Pattern(20'000), {}, TMode::NoLength});
    fServer.Route("/stall", THttpReply{200, Pattern(1'000), {}, TMode::Stall});
    for (const char* path : {"/truncated", "/oversized", "/oversized-open", "/stall"}) {
        THttpClient client(fOptions);
        try {
            client.Get(path);
            ADD_FAILURE() << path << " succeeded";
        } catch (const EHttpProtocolError&) {
            ADD_FAILURE() << path << " reported as a status";
        } catch (const EHttpError&) {
        }
    }
}

// A server that never answers is told apart from one that broke off its reply.
TEST_F(HttpClientTest, AStalledTransferSaysWhetherTheServerAnswered) {
    fOptions.StallTimeout = std::chrono::milliseconds(500);
    // Silent never starts a reply, while Stall starts one and stops; each must give its own
    // message, and both requests reach the server.
    const struct {
        TMode Mode;
        const char* Text;
    } cases[] = {
        {TMode::Silent, "The server did not answer within 1 s"},
        {TMode::Stall, "The server stopped sending for 1 s"},
    };
    for (const auto& c : cases) {
        fServer.Route("/x", THttpReply{200, Pattern(1'000), {}, c.Mode});
        THttpClient client(fOptions);
        try {
            client.Get("/x");
            ADD_FAILURE() << c.Text << ": no error";
        } catch (const EHttpError& e) {
            EXPECT_STREQ(e.what(), c.Text);
        }
    }
    EXPECT_EQ(fServer.Requests().size(), 2u);
}

// Both the untrusted certificate and the system store that lacks the test CA fail the handshake,
// so neither server records a request.
TEST_F(HttpClientTest, ServerCertificateMustBeTrusted) {
    THttpsTestServer untrusted(THttpsTestServer::TCertificate::Untrusted);
    untrusted.Route("/x", THttpReply{200, "x", {}, TMode::Normal});
    fServer.Route("/x", THttpReply{200, "x", {}, TMode::Normal});
    THttpClient toUntrusted(TestOptions(untrusted));
    EXPECT_THROW(toUntrusted.Get("/x"), EHttpError);
    fOptions.CaFile.clear(); // the system's store does not know the test CA
    THttpClient systemStore(fOptions);
    EXPECT_THROW(systemStore.Get("/x"), EHttpError);
    EXPECT_TRUE(untrusted.Requests().empty());
    EXPECT_TRUE(fServer.Requests().empty());
}

// The server never completes the TLS handshake, so only the 300 ms connect timeout ends the
// attempt.
TEST_F(HttpClientTest, HandshakeThatNeverCompletesTimesOut) {
    THttpsTestServer silent(THttpsTestServer::TCertificate::NoHandshake);
    THttpOptions options = TestOptions(silent);
    options.ConnectTimeout = std::chrono::milliseconds(300);
    THttpClient client(options);
    EXPECT_THROW(client.Get("/x"), EHttpError);
}

TEST_F(HttpClientTest, NoServerAddressIsAnError) {
    fOptions.BaseUrl.clear();
    THttpClient client(fOptions);
    EXPECT_THROW(client.Get("/x"), EHttpError);
}

// A sized body announces its 300000 bytes in OnWorkBegin, while a body without a length announces
// 0. In both cases the progress counts never go down, end at the full size, and OnWorkEnd runs
// exactly once.
TEST_F(HttpClientTest, DownloadWritesTheFileAndReportsWork) {
    const std::string body = Pattern(300'000);
    fServer.Route("/sized", THttpReply{200, body, {}, TMode::Normal});
    fServer.Route("/open", THttpReply{200, body, {}, TMode::NoLength});
    for (const char* path : {"/sized", "/open"}) {
        SCOPED_TRACE(path);
        THttpClient client(fOptions);
        std::vector<std::int64_t> totals, counts;
        int ends = 0;
        client.OnWorkBegin = [&](std::int64_t t) { totals.push_back(t); };
        client.OnWork = [&](std::int64_t c) { counts.push_back(c); };
        client.OnWorkEnd = [&] { ++ends; };
        client.Download(path, fDir / "file");
        EXPECT_EQ(ReadFile(fDir / "file"), body);
        EXPECT_EQ(totals, std::vector<std::int64_t>{std::string(path) == "/sized" ? 300'000 : 0});
        ASSERT_FALSE(counts.empty());
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
        EXPECT_EQ(counts.back(), 300'000);
        EXPECT_EQ(ends, 1);
    }
}

// The first progress report disconnects the client; Download then throws, OnWorkEnd still runs
// once, and the client stays marked as disconnected.
TEST_F(HttpClientTest, DisconnectCancelsADownload) {
    fServer.Route("/slow", THttpReply{200, Pattern(10'000'000), {}, TMode::Slow});
    THttpClient client(fOptions);
    int ends = 0;
    client.OnWork = [&](std::int64_t) { client.Disconnect(); };
    client.OnWorkEnd = [&] { ++ends; };
    EXPECT_THROW(client.Download("/slow", fDir / "file"), EHttpError);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(client.Disconnected());
}

// The limit is MaxDownloadSize, not MaxBodySize. A 200000-byte body without a length exceeds it,
// and the 404's body must never be written into the target file.
TEST_F(HttpClientTest, DownloadFailuresRaise) {
    fOptions.MaxDownloadSize = 100'000;
    fServer.Route("/truncated", THttpReply{200, Pattern(50'000), {}, TMode::Truncated});
    fServer.Route("/oversized", THttpReply{200, Pattern(200'000), {}, TMode::NoLength});
    fServer.Route("/missing", THttpReply{404, "gone", {}, TMode::Normal});
    for (const char* path : {"/truncated", "/oversized", "/missing"}) {
        THttpClient client(fOptions);
        EXPECT_THROW(client.Download(path, fDir / "file"), EHttpError) << path;
    }
    EXPECT_NE(ReadFile(fDir / "file"), "gone"); // an error body never goes into the file
}

// An exception from a work handler never passes through libcurl: it ends the transfer
// and reaches the caller.
TEST_F(HttpClientTest, FailingWorkHandlerEndsTheDownload) {
    // Both handlers throw; Download must let a std::logic_error out to the caller rather than
    // swallow it or turn it into an EHttpError.
    fServer.Route("/slow", THttpReply{200, Pattern(10'000'000), {}, TMode::Slow});
    THttpClient client(fOptions);
    client.OnWork = [](std::int64_t) { throw std::logic_error("handler failed"); };
    client.OnWorkEnd = [] { throw std::logic_error("end failed"); };
    EXPECT_THROW(client.Download("/slow", fDir / "file"), std::logic_error);
}
