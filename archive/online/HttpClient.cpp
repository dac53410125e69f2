/*
 * Implements THttpClient over libcurl. Each Get, Post or Download runs one Perform, which creates
 * a fresh easy handle and sets the HTTPS-only and verification options and the stored headers. It
 * then runs the transfer on the calling thread. A TTransfer carries the per-request state into
 * libcurl's write and progress callbacks. These apply the size cap, keep the start of error
 * bodies, write to memory or to the file, raise the work events and watch for stalls; they stop
 * libcurl by their return values instead of throwing. After the transfer, Perform checks the
 * recorded flags in a fixed order to choose the one error it throws.
 */
#include "archive/online/HttpClient.h"

#include "base/Debug.h"

#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace kestrova {

namespace {

// Passed as CURLOPT_MAXREDIRS; a request needing more redirects fails with libcurl's error text.
constexpr long cMaxRedirects = 5;

// libcurl's process-wide start runs once, however many clients exist. If it throws, std::call_once
// leaves the flag unset, so the next client tries again.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EHttpError("The HTTPS library cannot start");
    });
}

// These deleters let unique_ptr free the handle, the header list and the download file on every
// exit from Perform, including the throws of its fail helper.
struct TCurlDeleter {
    void operator()(CURL* aCurl) const { curl_easy_cleanup(aCurl); }
};
struct TSlistDeleter {
    void operator()(curl_slist* aList) const { curl_slist_free_all(aList); }
};
struct TFileCloser {
    void operator()(std::FILE* aFile) const { std::fclose(aFile); }
};

// A status of 0, meaning no reply headers arrived, counts as a failure here.
bool IsSuccess(long aStatus) {
    return aStatus >= 200 && aStatus < 300;
}

} // namespace

// The status goes into the message; the body is kept apart so callers such as Notify's ErrorText
// can parse it.
EHttpProtocolError::EHttpProtocolError(long aStatus, QByteArray aBody)
    : EHttpError(FormatText("The server answered with HTTP status %d", {std::to_string(aStatus)})),
      fStatus(aStatus), fBody(std::move(aBody)) {}

// State of one request, shared with libcurl's callbacks.
struct THttpClient::TTransfer {
    THttpClient* Client = nullptr;
    CURL* Curl = nullptr;
    QByteArray* Memory = nullptr; // a reply read into memory
    std::FILE* File = nullptr;    // or a download
    // The cap on stored body bytes: MaxDownloadSize for downloads and MaxBodySize for replies read
    // into memory.
    std::int64_t Cap = 0;
    // Counts only 2xx body bytes. Perform compares it with the declared length at the end.
    std::int64_t Received = 0;
    bool Started = false; // the first portion of the reply's body has been seen
    bool Success = false; // of a 2xx status
    bool Begun = false;   // OnWorkBegin was raised
    bool TooLarge = false;
    bool ErrorCapped = false;
    bool WriteFailed = false;
    bool Stalled = false;
    // The exception of a failing event handler, rethrown by Perform before any other check.
    std::exception_ptr Failure;
    curl_off_t LastReceived = 0;
    curl_off_t LastSent = 0;
    // Set when the transfer object is built, so a server that never answers counts as stalled
    // StallTimeout after Perform began.
    std::chrono::steady_clock::time_point LastActivity = std::chrono::steady_clock::now();
    // The start of a non-2xx body, never more than MaxBodySize bytes.
    QByteArray ErrorBody;

    // Runs on the first body portion, when the status and headers are already in. The status read
    // here decides how every later portion is handled.
    bool Start() {
        Started = true;
        long status = 0;
        curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &status);
        Success = IsSuccess(status);
        // Error replies skip the length check; their bodies are cut in WriteChecked instead.
        if (!Success) return true;
        curl_off_t length = -1;
        curl_easy_getinfo(Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // libcurl gives -1 for an unknown length, which passes. A declared length over the cap,
        // such as 3 GiB against the 2 GiB download cap, aborts before any byte is stored.
        if (length > Cap) {
            TooLarge = true;
            return false;
        }
        RaiseBegin(length > 0 ? static_cast<std::int64_t>(length) : 0);
        return true;
    }

    // Only downloads raise work events. Begun records the start so that TEndGuard pairs OnWorkEnd
    // with it.
    void RaiseBegin(std::int64_t aTotal) {
        if (File == nullptr) return;
        Begun = true;
        if (Client->OnWorkBegin) Client->OnWorkBegin(aTotal);
    }

    // No exception may pass through libcurl: a failing event handler ends the transfer
    // and its exception is raised once libcurl has returned.
    std::size_t Write(const char* aData, std::size_t aSize) {
        try {
            return WriteChecked(aData, aSize);
        } catch (...) {
            // Returning 0 makes libcurl abort the transfer with a write error.
            Failure = std::current_exception();
            return 0;
        }
    }

    // Any return other than aSize aborts the transfer. The flag set just before it tells Perform
    // which error to throw.
    std::size_t WriteChecked(const char* aData, std::size_t aSize) {
        if (Client->fDisconnected) return 0;
        if (!Started && !Start()) return 0;
        if (!Success) {
            // Error bodies: keep the start, stop reading at the cap.
            const auto room = static_cast<std::size_t>(Client->fOptions.MaxBodySize - ErrorBody.size());
            ErrorBody.append(aData, static_cast<qsizetype>(std::min(room, aSize)));
            if (aSize > room) {
                ErrorCapped = true;
                return 0;
            }
            return aSize;
        }
        // Example: with a 1,048,576-byte cap, 1,048,000 bytes received and a 1,000-byte portion,
        // the total would be 1,049,000, so nothing of that portion is kept.
        if (Received + static_cast<std::int64_t>(aSize) > Cap) {
            TooLarge = true;
            return 0;
        }
        if (File != nullptr) {
            // A short write, such as on a full disk, ends the transfer as a file write failure.
            if (std::fwrite(aData, 1, aSize, File) != aSize) {
                WriteFailed = true;
                return 0;
            }
        } else {
            Memory->append(aData, static_cast<qsizetype>(aSize));
        }
        Received += static_cast<std::int64_t>(aSize);
        // OnWork may call Disconnect, as TWorkerHandler does, so the flag is read again on the
        // next line to stop at once.
        if (File != nullptr && Client->OnWork) Client->OnWork(Received);
        return Client->fDisconnected ? 0 : aSize;
    }

    static std::size_t WriteCallback(char* aData, std::size_t aSize, std::size_t aCount, void* aTransfer) {
        return static_cast<TTransfer*>(aTransfer)->Write(aData, aSize * aCount);
    }

    // Also the stall watch: libcurl calls this at least once a second, idle or not.
    int Progress(curl_off_t aReceived, curl_off_t aSent) {
        if (Client->fDisconnected) return 1;
        const auto now = std::chrono::steady_clock::now();
        // A change in either running total restarts the stall clock. With a 30 s StallTimeout,
        // totals that have not changed for 30 s end the transfer.
        if (aReceived != LastReceived || aSent != LastSent) {
            LastReceived = aReceived;
            LastSent = aSent;
            LastActivity = now;
        } else if (now - LastActivity >= Client->fOptions.StallTimeout) {
            Stalled = true;
            return 1;
        }
        return 0;
    }

    // The expected totals are ignored; only the running counts feed the stall watch.
    static int ProgressCallback(void* aTransfer, curl_off_t, curl_off_t aReceived, curl_off_t,
                                curl_off_t aSent) {
        return static_cast<TTransfer*>(aTransfer)->Progress(aReceived, aSent);
    }
};

// Runs before any handle exists and can throw EHttpError.
THttpClient::THttpClient(THttpOptions aOptions) : fOptions(std::move(aOptions)) {
    GlobalInit();
}

THttpClient::~THttpClient() = default;

// Names compare case-insensitively. Setting "content-type" replaces an earlier "Content-Type"
// value but keeps its first spelling and position.
void THttpClient::SetHeader(const QByteArray& aName, const QByteArray& aValue) {
    for (auto& header : fHeaders)
        if (header.first.compare(aName, Qt::CaseInsensitive) == 0) {
            header.second = aValue;
            return;
        }
    fHeaders.emplace_back(aName, aValue);
}

QString THttpClient::Url(const QString& aPath) const {
    QString base = fOptions.BaseUrl.trimmed();
    while (base.endsWith('/'))
        base.chop(1);
    return aPath.startsWith('/') ? base + aPath : base + '/' + aPath;
}

QByteArray THttpClient::Get(const QString& aPath) {
    return Perform("GET", aPath, nullptr, nullptr);
}

QByteArray THttpClient::Post(const QString& aPath, const QByteArray& aBody) {
    return Perform("POST", aPath, &aBody, nullptr);
}

// The returned memory stays empty because a file is set, so it is discarded here.
void THttpClient::Download(const QString& aPath, const std::filesystem::path& aFile) {
    Perform("GET", aPath, nullptr, &aFile);
}

QByteArray THttpClient::Perform(const char* aMethod, const QString& aPath, const QByteArray* aBody,
                                const std::filesystem::path* aFile) {
    // Checked before any handle is made; an address of only blanks also counts as missing.
    if (fOptions.BaseUrl.trimmed().isEmpty()) throw EHttpError("No server address is configured");
    const QByteArray url = Url(aPath).toUtf8();
    // Logs the method, the URL and the text, never the headers, then throws EHttpError.
    const auto fail = [&](const std::string& aText) {
        DebugMsg(std::string("HTTPS ") + aMethod + ' ' + url.toStdString() + ": " + aText);
        throw EHttpError(aText);
    };

    // A new handle for each request, so no option from an earlier request carries over.
    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) fail("The HTTPS library cannot start");
    std::unique_ptr<std::FILE, TFileCloser> file;
    if (aFile != nullptr) {
        // The file is opened with "wb", which creates or truncates it, before the server is
        // contacted, so a target that cannot be written fails first.
        file.reset(std::fopen(aFile->c_str(), "wb"));
        if (!file) fail("Cannot create the file " + aFile->string());
    }

    QByteArray memory;
    TTransfer transfer;
    transfer.Client = this;
    transfer.Curl = curl.get();
    transfer.Memory = &memory;
    transfer.File = file.get();
    transfer.Cap = aFile != nullptr ? fOptions.MaxDownloadSize : fOptions.MaxBodySize;

    std::unique_ptr<curl_slist, TSlistDeleter> headers;
    // curl_slist_append returns the list's head, or null with the old list intact. Release and
    // reset keep exactly one owner either way.
    const auto addHeader = [&](const QByteArray& aLine) {
        curl_slist* list = curl_slist_append(headers.get(), aLine.constData());
        if (list == nullptr) fail("Out of memory");
        (void)headers.release();
        headers.reset(list);
    };
    for (const auto& [name, value] : fHeaders)
        addHeader(name + ": " + value);
    addHeader("Expect:"); // no 100-continue round trip for our small bodies

    // libcurl writes its detailed error text here; the array lives until Perform returns.
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals, which matters when transfers run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The first address and every redirect must be HTTPS; a redirect to plain HTTP fails.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, cMaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Sets TLS 1.2 as the lowest version accepted.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    const std::string caFile = fOptions.CaFile.string();
    if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(fOptions.ConnectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TTransfer::WriteCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Turns on the progress callback; without it the stall watch and the cancel check in Progress
    // would never run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TTransfer::ProgressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // A request becomes a POST only because a body is set here; aMethod only feeds the log lines.
    // libcurl reads the body from the caller's array during the transfer.
    if (aBody != nullptr) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aBody->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, aBody->constData());
    }

    // A client already disconnected skips the transfer, and the aborted code leads to the cancel
    // error below.
    const CURLcode code = fDisconnected ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(c);
    long status = 0;
    // The status stays 0 when no reply headers came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A failed flush means buffered bytes were lost. The file is closed before the end event, so
    // handlers and callers see it complete.
    if (file && std::fflush(file.get()) != 0) transfer.WriteFailed = true;
    file.reset();

    // Runs on every exit after this point, throws included. OnWorkEnd's exceptions are logged and
    // dropped, so they cannot replace the error already being thrown.
    struct TEndGuard {
        TTransfer& Transfer;
        ~TEndGuard() {
            if (!Transfer.Begun || !Transfer.Client->OnWorkEnd) return;
            try {
                Transfer.Client->OnWorkEnd();
            } catch (const std::exception& e) {
                DebugMsg(std::string("HTTPS work end handler failed: ") + e.what());
            } catch (...) {
                DebugMsg("HTTPS work end handler failed");
            }
        }
    } endGuard{transfer};
    // An empty 2xx body never reaches the write callback, so Start never ran. Raising begin with 0
    // here still gives the download its begin and end pair.
    if (code == CURLE_OK && aFile != nullptr && !transfer.Begun && IsSuccess(status)) transfer.RaiseBegin(0);

    // The order matters. A stall or a cancel also shows up as libcurl's aborted code, so these
    // flags are checked before the code to give the specific text.
    if (transfer.Failure) std::rethrow_exception(transfer.Failure);
    if (fDisconnected) fail("The transfer was cancelled");
    if (transfer.Stalled) {
        // Says whether the server answered at all: a request it never answers is not a
        // transfer that broke off.
        const std::string seconds =
            std::to_string(std::chrono::ceil<std::chrono::seconds>(fOptions.StallTimeout).count());
        // A status of 0 means no reply headers arrived.
        fail(status == 0 ? FormatText("The server did not answer within %d s", {seconds})
                         : FormatText("The server stopped sending for %d s", {seconds}));
    }
    // Covers both the callback's own flag and libcurl's file-size code.
    if (transfer.TooLarge || code == CURLE_FILESIZE_EXCEEDED)
        fail(FormatText("The server's reply is larger than %d bytes", {std::to_string(transfer.Cap)}));
    if (transfer.WriteFailed) fail("Cannot write the file " + aFile->string());
    // When ErrorCapped is set, the write error comes from capping the error body. It is passed
    // over so that the status error below is thrown.
    if (code != CURLE_OK && !transfer.ErrorCapped)
        fail(errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code)));
    // Any non-2xx status that got this far is thrown with the kept start of its body.
    if (!IsSuccess(status)) {
        DebugMsg(std::string("HTTPS ") + aMethod + ' ' + url.toStdString() + ": status " +
                 std::to_string(status));
        throw EHttpProtocolError(status, transfer.ErrorBody);
    }
    // libcurl already fails a body shorter than its length; this also catches a longer one.
    if (length >= 0 && length != transfer.Received) fail("The server's reply is incomplete");
    // This is empty for downloads.
    return memory;
}

} // namespace kestrova
