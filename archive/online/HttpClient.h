#pragma once
// A small HTTPS client over libcurl for the online services. Only HTTPS is spoken, the
// server's certificate and host name are always verified, redirects are followed to HTTPS
// only, and every transfer has a connect and a stall time-out. Replies read into memory
// are capped in size, error bodies included. Header values are never written to the log:
// they carry account keys.

#include "base/Errors.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace kestrova {

// No connection, a TLS failure, a time-out, a refused redirect, a reply over its cap, a
// cancelled or incomplete transfer.
class EHttpError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

// The server answered with a status other than 2xx; Body() holds the start of its reply.
class EHttpProtocolError : public EHttpError {
public:
    EHttpProtocolError(long aStatus, QByteArray aBody);
    long Status() const { return fStatus; }
    const QByteArray& Body() const { return fBody; }

private:
    long fStatus;
    QByteArray fBody;
};

struct THttpOptions {
    static constexpr std::chrono::milliseconds cConnectTimeout{15'000};
    static constexpr std::chrono::milliseconds cStallTimeout{30'000};
    static constexpr std::int64_t cMaxBodySize = 1 << 20;
    static constexpr std::int64_t cMaxDownloadSize = std::int64_t{2} << 30;

    // "https://host[:port]", put in front of every request's path.
    QString BaseUrl;
    // Certificates trusted for the server; empty for the system's store.
    std::filesystem::path CaFile;
    // Connection and TLS handshake.
    std::chrono::milliseconds ConnectTimeout = cConnectTimeout;
    // A transfer that sends and receives nothing for this long fails (checked about once
    // a second); its error says whether the server had answered the request at all.
    std::chrono::milliseconds StallTimeout = cStallTimeout;
    // Replies read into memory, error bodies included.
    std::int64_t MaxBodySize = cMaxBodySize;
    // Downloads into a file.
    std::int64_t MaxDownloadSize = cMaxDownloadSize;
};

// One client per task; its requests run one after another on the calling thread.
class THttpClient {
public:
    explicit THttpClient(THttpOptions aOptions);
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    const THttpOptions& Options() const { return fOptions; }
    // Sent with every later request; a header of the same name is replaced.
    void SetHeader(const QByteArray& aName, const QByteArray& aValue);
    // The full address of a path ("/a/b?c=d").
    QString Url(const QString& aPath) const;

    // The body of a 2xx reply. Throws EHttpProtocolError for other statuses and
    // EHttpError for every other failure.
    QByteArray Get(const QString& aPath);
    QByteArray Post(const QString& aPath, const QByteArray& aBody);
    // Writes a 2xx reply's body into aFile (created or replaced). Succeeds only when the
    // body arrived whole: as long as the server said, or up to its orderly end. A failed
    // transfer leaves what was written; the caller removes it.
    void Download(const QString& aPath, const std::filesystem::path& aFile);

    // Cancels the running transfer and any later one; safe from any thread.
    void Disconnect() { fDisconnected = true; }
    bool Disconnected() const { return fDisconnected; }

    // Work events of Download, on the calling thread: the total length at the start (0
    // when the server sends none), the running count after every portion, and the end
    // (also after a failure, when the start was raised).
    std::function<void(std::int64_t aTotal)> OnWorkBegin;
    std::function<void(std::int64_t aCount)> OnWork;
    std::function<void()> OnWorkEnd;

private:
    struct TTransfer;
    QByteArray Perform(const char* aMethod, const QString& aPath, const QByteArray* aBody,
                       const std::filesystem::path* aFile);

    THttpOptions fOptions;
    std::vector<std::pair<QByteArray, QByteArray>> fHeaders;
    std::atomic<bool> fDisconnected{false};
};

} // namespace kestrova
