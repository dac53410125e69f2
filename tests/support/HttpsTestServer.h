#pragma once
// A small HTTPS server on 127.0.0.1 for the online services' tests. Its certificates are
// made when first needed: a throw-away CA, a server certificate for 127.0.0.1 signed by it,
// and a self-signed one that nothing trusts. Every reply closes its connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

struct THttpRequest {
    std::string Method;
    std::string Target; // path and query as sent
    std::string Path;
    std::string Query;
    std::map<std::string, std::string> Headers; // names in lower case
    std::string Body;

    std::string Header(const std::string& aName) const;
};

struct THttpReply {
    enum class TMode {
        Normal,    // with its length
        NoLength,  // no length; the body ends with the connection
        Truncated, // announces twice the body's length, sends the body and closes
        Slow,      // sends its body in small portions with pauses, until the client leaves
        Stall,     // sends the first bytes of its body and then nothing until the client leaves
        Silent,    // answers nothing at all until the client leaves
    };
    int Status = 200;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    TMode Mode = TMode::Normal;
};

using THttpHandler = std::function<THttpReply(const THttpRequest&)>;

class THttpsTestServer {
public:
    enum class TCertificate {
        Trusted,     // signed by the test CA
        Untrusted,   // self-signed
        NoHandshake, // accepts connections and never answers
    };

    explicit THttpsTestServer(TCertificate aCertificate = TCertificate::Trusted);
    ~THttpsTestServer();
    THttpsTestServer(const THttpsTestServer&) = delete;
    THttpsTestServer& operator=(const THttpsTestServer&) = delete;

    // The test CA's certificate, to be trusted by the client.
    static std::filesystem::path CaFile();

    // Replies for a path (query ignored); an unknown path gets 404.
    void Route(const std::string& aPath, THttpHandler aHandler);
    void Route(const std::string& aPath, THttpReply aReply);
    std::string BaseUrl() const; // "https://127.0.0.1:<port>"
    std::uint16_t Port() const;
    std::vector<THttpRequest> Requests() const;
    // Closes every connection and joins the server's threads; also done by the destructor.
    void Stop();

private:
    struct TImpl;
    std::unique_ptr<TImpl> fImpl;
};

} // namespace kestrova::test
