/*
 * Runs a TLS server on the loopback address for tests. The constructor picks the certificate and
 * key, binds a port the kernel chooses and starts an acceptor thread. That thread polls the
 * listener and starts one thread per connection. Each connection thread does the handshake and
 * parses one HTTP/1.1 request. It records the request, looks its path up in the route table under
 * the lock, sends the handler's reply or the fixed reply in that reply's mode, and then closes.
 * Certificates are made once per process and the CA is written to a temporary PEM file. Stop sets
 * the stopping flag, joins the acceptor, shuts down every open socket and joins the connection
 * threads. The destructor calls Stop before it frees the listener and the TLS context.
 */
#include "HttpsTestServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace kestrova::test {

namespace {

// Limits on what ReadRequest will buffer: a head with no blank line after more than 64 KiB, or a
// Content-Length above 4 MiB, drops the request.
constexpr std::size_t cMaxRequestHead = 64 * 1024;
constexpr std::size_t cMaxRequestBody = 4 * 1024 * 1024;
// Poll period of the acceptor loop and of the client-leave waits. It bounds how long those loops
// take to notice Stopping.
constexpr int cPollMs = 20;

// Setup failures throw, so a test fails at construction instead of running against a server with
// no certificate or socket.
void Check(bool aOk, const char* aWhat) {
    if (!aOk) throw std::runtime_error(std::string("test certificates: ") + aWhat);
}

struct TKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct TCertFree {
    void operator()(X509* p) const { X509_free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCert = std::unique_ptr<X509, TCertFree>;

// The issuer goes into the context so that issuer-relative values can be resolved. X509_add_ext
// stores its own copy, so the extension built here is freed right after.
void AddExtension(X509* aCert, X509* aIssuer, int aNid, const char* aValue) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, aIssuer, aCert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, aNid, aValue);
    Check(extension != nullptr, "extension");
    X509_add_ext(aCert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for aKey named aName, signed by the issuer (itself when null).
TCert MakeCertificate(EVP_PKEY* aKey, const char* aName, bool aCa, X509* aIssuer, EVP_PKEY* aIssuerKey,
                      long aSerial) {
    TCert cert(X509_new());
    Check(cert != nullptr, "new");
    // The value 2 means X.509 version 3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), aSerial);
    // The certificate is valid from one hour before now until seven days after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), aKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(aName), -1,
                               -1, 0);
    // With a null issuer the certificate names itself as issuer, and its own key signs it below,
    // which makes it self-signed.
    X509* issuer = aIssuer != nullptr ? aIssuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    if (aCa) {
        AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1");
    }
    AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    Check(X509_sign(cert.get(), aIssuerKey != nullptr ? aIssuerKey : aKey, EVP_sha256()) > 0, "sign");
    return cert;
}

// Made once per test program; the CA file is removed at exit.
struct TTestCertificates {
    TKey CaKey, ServerKey, UntrustedKey;
    TCert Ca, Server, Untrusted;
    std::filesystem::path CaFile;

    TTestCertificates() {
        CaKey.reset(EVP_EC_gen("P-256"));
        ServerKey.reset(EVP_EC_gen("P-256"));
        UntrustedKey.reset(EVP_EC_gen("P-256"));
        Check(CaKey && ServerKey && UntrustedKey, "keys");
        // The CA, server and untrusted certificates get serials 1, 2 and 3. The untrusted one has
        // the same name as the server's and is self-signed, so only its missing chain to the CA
        // sets it apart.
        Ca = MakeCertificate(CaKey.get(), "Kestrova test CA", true, nullptr, nullptr, 1);
        Server = MakeCertificate(ServerKey.get(), "127.0.0.1", false, Ca.get(), CaKey.get(), 2);
        Untrusted = MakeCertificate(UntrustedKey.get(), "127.0.0.1", false, nullptr, nullptr, 3);
        // The process id in the file name keeps test programs that run at the same time from
        // sharing one CA file.
        CaFile = std::filesystem::temp_directory_path() /
                 ("kestrova-test-ca-" + std::to_string(::getpid()) + ".pem");
        std::FILE* file = std::fopen(CaFile.c_str(), "wb");
        Check(file != nullptr, "CA file");
        const bool written = PEM_write_X509(file, Ca.get()) == 1;
        // The file is closed before the write's result is checked, so a failed write still
        // releases the handle.
        std::fclose(file);
        Check(written, "CA file");
    }
    ~TTestCertificates() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when the file is already
        // gone.
        std::filesystem::remove(CaFile, ignored);
    }
};

// A function-local static: it is made on first use, from a server's constructor or from CaFile,
// and destroyed at program exit, which removes the CA file.
TTestCertificates& Certificates() {
    static TTestCertificates certificates;
    return certificates;
}

std::string Lower(std::string aText) {
    std::transform(aText.begin(), aText.end(), aText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return aText;
}

// Strips spaces and tabs at both ends, so " \tgzip  " becomes "gzip". A value made only of blanks
// becomes empty.
std::string Trim(const std::string& aText) {
    const auto first = aText.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return aText.substr(first, aText.find_last_not_of(" \t") - first + 1);
}

// Any code not listed goes out with the reason phrase "Status".
std::string StatusText(int aStatus) {
    switch (aStatus) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

// ReadRequest stores names in lower case, so this lookup ignores case. A missing header and an
// empty one both give an empty string.
std::string THttpRequest::Header(const std::string& aName) const {
    const auto it = Headers.find(Lower(aName));
    return it == Headers.end() ? std::string() : it->second;
}

namespace {

// A handler, or a fixed reply sent as it is.
struct TRoute {
    // When Handler is set it is used and Fixed is ignored.
    THttpHandler Handler;
    THttpReply Fixed;
};

} // namespace

struct THttpsTestServer::TImpl {
    TCertificate Certificate;
    SSL_CTX* Context = nullptr;
    int Listener = -1;
    std::uint16_t Port = 0;
    std::atomic<bool> Stopping{false};
    std::thread Acceptor;
    mutable std::mutex Lock; // guards everything below
    // Shared, so that taking a route copies neither a handler nor a fixed reply's body:
    // a large body copied per request kept its reply from starting for seconds under load.
    std::map<std::string, std::shared_ptr<const TRoute>> Routes;
    std::vector<THttpRequest> Requests;
    std::list<std::thread> Connections;
    std::set<int> Sockets;

    // Waits for the client to leave; false when it did (or the server stops).
    bool ClientStays(int aSocket, int aWaitMs) const {
        // Stays is true when the wait ends with nothing to read or data is pending. It is false
        // when recv sees the connection closed (0) or fails with any error other than would-block.
        pollfd p{aSocket, POLLIN, 0};
        const int ready = ::poll(&p, 1, aWaitMs);
        // Checked after the poll, so Stop ends every wait within one poll period.
        if (Stopping) return false;
        if (ready <= 0) return true;
        // Whatever the client still sends (a closing alert) is read and dropped.
        char buffer[512];
        const ssize_t n = ::recv(aSocket, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    void UntilClientLeaves(int aSocket) const {
        while (ClientStays(aSocket, cPollMs)) {
        }
    }

    // Loops on the byte count that SSL_write reports until the whole view is sent. It returns
    // false at the first write that fails.
    bool WriteAll(SSL* aSsl, std::string_view aData) {
        std::size_t done = 0;
        while (done < aData.size()) {
            const int n = SSL_write(aSsl, aData.data() + done, static_cast<int>(aData.size() - done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads until the blank line that ends the head. Bytes already read past it are the start of
    // the body. For example, with Content-Length 10 and 4 body bytes already in hand, more is read
    // until at least 10 bytes are there, and only the first 10 are kept.
    bool ReadRequest(SSL* aSsl, THttpRequest& aRequest) {
        std::string data;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            // The size is checked before each read, so the head can grow past the limit by up to
            // one buffer before the request is dropped.
            if (data.size() > cMaxRequestHead) return false;
            const int n = SSL_read(aSsl, buffer, sizeof buffer);
            if (n <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string head = data.substr(0, headEnd);
        std::string body = data.substr(headEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const auto space1 = requestLine.find(' ');
        const auto space2 = requestLine.find(' ', space1 + 1);
        // The request line needs two spaces, as in "GET /a HTTP/1.1". With fewer, no reply is
        // sent.
        if (space1 == std::string::npos || space2 == std::string::npos) return false;
        aRequest.Method = requestLine.substr(0, space1);
        aRequest.Target = requestLine.substr(space1 + 1, space2 - space1 - 1);
        // "/x?a=1" gives Path "/x" and Query "a=1". Without '?', substr up to npos keeps the whole
        // target as Path.
        const auto question = aRequest.Target.find('?');
        aRequest.Path = aRequest.Target.substr(0, question);
        aRequest.Query = question == std::string::npos ? std::string() : aRequest.Target.substr(question + 1);
        // Lines without a colon are skipped. A header that comes twice keeps its last value.
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line =
                head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                aRequest.Headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
        }
        const std::string lengthText = aRequest.Header("content-length");
        const std::size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
        // A body above the limit drops the request before any of it is read.
        if (length > cMaxRequestBody) return false;
        while (body.size() < length) {
            const int n = SSL_read(aSsl, buffer, sizeof buffer);
            if (n <= 0) return false;
            body.append(buffer, static_cast<std::size_t>(n));
        }
        aRequest.Body = body.substr(0, length);
        return true;
    }

    void SendReply(SSL* aSsl, int aSocket, const THttpReply& aReply) {
        using TMode = THttpReply::TMode;
        // Silent writes nothing at all, not even a TLS shutdown, and just waits for the client to
        // go.
        if (aReply.Mode == TMode::Silent) {
            UntilClientLeaves(aSocket);
            return;
        }
        std::string head =
            "HTTP/1.1 " + std::to_string(aReply.Status) + ' ' + StatusText(aReply.Status) + "\r\n";
        for (const auto& [name, value] : aReply.Headers)
            head += name + ": " + value + "\r\n";
        // NoLength omits the header, so the body ends only when the connection closes. Truncated
        // announces twice its size, so a 100-byte body is sent as Content-Length 200.
        if (aReply.Mode != TMode::NoLength) {
            const std::size_t length =
                aReply.Mode == TMode::Truncated ? 2 * aReply.Body.size() : aReply.Body.size();
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        if (!WriteAll(aSsl, head)) return;
        const std::string_view body(aReply.Body);
        switch (aReply.Mode) {
        case TMode::Normal:
        case TMode::NoLength:
        case TMode::Truncated:
            WriteAll(aSsl, body);
            break;
        // The body goes out in 1024-byte pieces, each after up to one poll period of waiting for
        // the client to leave. A 3000-byte body is sent as 1024, 1024 and 952, and sending stops
        // early once the client is gone.
        case TMode::Slow:
            for (std::size_t done = 0; done < body.size() && ClientStays(aSocket, cPollMs); done += 1024)
                if (!WriteAll(aSsl, body.substr(done, 1024))) return;
            break;
        // Only the first 16 bytes are sent, and the connection is then held open until the client
        // leaves.
        case TMode::Stall:
            if (!WriteAll(aSsl, body.substr(0, 16))) return;
            UntilClientLeaves(aSocket);
            return;
        case TMode::Silent:
            return;
        }
        // The TLS close alert is sent only after Normal, NoLength, Truncated or Slow. Stall and a
        // failed write return before it.
        SSL_shutdown(aSsl);
    }

    void Serve(int aSocket) {
        // With NoHandshake no TLS session is ever started: the server only waits for the client to
        // give up.
        if (Certificate == TCertificate::NoHandshake) {
            UntilClientLeaves(aSocket);
            return;
        }
        SSL* ssl = SSL_new(Context);
        SSL_set_fd(ssl, aSocket);
        THttpRequest request;
        // A failed handshake or an unparsable request is not recorded and gets no reply. The
        // thread started in Accept then closes the socket.
        if (SSL_accept(ssl) == 1 && ReadRequest(ssl, request)) {
            std::shared_ptr<const TRoute> route;
            {
                // The request is recorded before any reply is sent. The route is taken as a shared
                // pointer, and the handler then runs outside the lock, so it can call Route or
                // Requests without blocking on the lock.
                std::lock_guard lock(Lock);
                Requests.push_back(request);
                const auto it = Routes.find(request.Path);
                if (it != Routes.end()) route = it->second;
            }
            if (!route)
                SendReply(ssl, aSocket, THttpReply{404, "not found", {}, THttpReply::TMode::Normal});
            else if (route->Handler)
                SendReply(ssl, aSocket, route->Handler(request));
            else
                SendReply(ssl, aSocket, route->Fixed);
        }
        SSL_free(ssl);
    }

    void Accept() {
        while (!Stopping) {
            pollfd p{Listener, POLLIN, 0};
            if (::poll(&p, 1, cPollMs) <= 0) continue;
            const int client = ::accept(Listener, nullptr, nullptr);
            if (client < 0) continue;
            // Registering under the lock pairs with Stop, which shuts down each socket in Sockets
            // and takes the thread list under the same lock.
            std::lock_guard lock(Lock);
            if (Stopping) {
                ::close(client);
                break;
            }
            Sockets.insert(client);
            // The thread erases its socket and closes it while still holding the lock, so Stop
            // never shuts down a descriptor number that was already closed and may have been
            // reused.
            Connections.emplace_back([this, client] {
                Serve(client);
                std::lock_guard done(Lock);
                Sockets.erase(client);
                ::shutdown(client, SHUT_RDWR);
                ::close(client);
            });
        }
    }
};

THttpsTestServer::THttpsTestServer(TCertificate aCertificate) : fImpl(std::make_unique<TImpl>()) {
    std::signal(SIGPIPE, SIG_IGN); // a client that leaves must not end the test program
    TTestCertificates& certificates = Certificates();
    fImpl->Certificate = aCertificate;
    fImpl->Context = SSL_CTX_new(TLS_server_method());
    Check(fImpl->Context != nullptr, "context");
    // Both Trusted and NoHandshake load the CA-signed pair. Only Untrusted loads the self-signed
    // one.
    const bool trusted = aCertificate != TCertificate::Untrusted;
    Check(SSL_CTX_use_certificate(fImpl->Context,
                                  trusted ? certificates.Server.get() : certificates.Untrusted.get()) == 1,
          "certificate");
    Check(SSL_CTX_use_PrivateKey(fImpl->Context, trusted ? certificates.ServerKey.get()
                                                         : certificates.UntrustedKey.get()) == 1,
          "key");

    fImpl->Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(fImpl->Listener >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads that port back.
    address.sin_port = 0;
    Check(::bind(fImpl->Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    Check(::listen(fImpl->Listener, 16) == 0, "listen");
    socklen_t size = sizeof address;
    Check(::getsockname(fImpl->Listener, reinterpret_cast<sockaddr*>(&address), &size) == 0, "getsockname");
    fImpl->Port = ntohs(address.sin_port);
    // The thread keeps a raw pointer to the implementation. It stays valid because the destructor
    // joins this thread through Stop before fImpl is freed.
    fImpl->Acceptor = std::thread([impl = fImpl.get()] { impl->Accept(); });
}

THttpsTestServer::~THttpsTestServer() {
    Stop();
    if (fImpl->Listener >= 0) ::close(fImpl->Listener);
    SSL_CTX_free(fImpl->Context);
}

std::filesystem::path THttpsTestServer::CaFile() {
    return Certificates().CaFile;
}

// A second Route for the same path replaces the first. A request already in progress keeps the
// route it took, through its shared pointer.
void THttpsTestServer::Route(const std::string& aPath, THttpHandler aHandler) {
    auto route = std::make_shared<const TRoute>(TRoute{std::move(aHandler), {}});
    std::lock_guard lock(fImpl->Lock);
    fImpl->Routes[aPath] = std::move(route);
}

void THttpsTestServer::Route(const std::string& aPath, THttpReply aReply) {
    auto route = std::make_shared<const TRoute>(TRoute{{}, std::move(aReply)});
    std::lock_guard lock(fImpl->Lock);
    fImpl->Routes[aPath] = std::move(route);
}

std::string THttpsTestServer::BaseUrl() const {
    return "https://127.0.0.1:" + std::to_string(fImpl->Port);
}

std::uint16_t THttpsTestServer::Port() const {
    return fImpl->Port;
}

// Returns a copy taken under the lock, so the caller can read it while connections are still being
// served.
std::vector<THttpRequest> THttpsTestServer::Requests() const {
    std::lock_guard lock(fImpl->Lock);
    return fImpl->Requests;
}

// Calling Stop again is harmless: the acceptor is no longer joinable and the thread list is empty.
void THttpsTestServer::Stop() {
    fImpl->Stopping = true;
    if (fImpl->Acceptor.joinable()) fImpl->Acceptor.join();
    std::list<std::thread> connections;
    {
        std::lock_guard lock(fImpl->Lock);
        // Shutting the sockets down wakes connection threads blocked in a read or a poll. The
        // threads themselves close the sockets.
        for (const int socket : fImpl->Sockets)
            ::shutdown(socket, SHUT_RDWR);
        // The threads are joined outside the lock, because each one takes the lock to remove its
        // socket before it ends.
        connections.swap(fImpl->Connections);
    }
    for (auto& connection : connections)
        connection.join();
}

} // namespace kestrova::test
