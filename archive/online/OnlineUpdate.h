#pragma once
// The online update check: reads the update server's description document, compares the
// offered version with ours and, when the user agrees, downloads the installer into the
// update folder and starts it. The check runs on a worker thread of its own, one check at
// a time; the caller hears of it through the result callback on the main thread.

#include "archive/online/HttpClient.h"
#include "base/MainThread.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrova {

inline const QString cUpdateInfoPath = QStringLiteral("/update/zu/kestrova_info.json");
inline const QString cUpdateFolderPath = QStringLiteral("/update/zu/");
inline const QString cUpdateCheckRunning = QStringLiteral("An update check is already running");

// Kinds of the result callback.
enum TUpdateResultKind : std::int32_t {
    urChecked = 0,     // value -1 failed, 0 no newer version, 1 newer; text 2 the offered version;
                       // the answer true asks for the download
    urDownloading = 1, // queued, not waited for; answer ignored
    urFinished = 2,    // always last; value 1 when the installer was downloaded and started
};

// (kind, value, text 1 = error text, text 2) -> answer; called on the main thread.
using TUpdateResultProcedure = std::function<bool(std::int32_t aKind, std::int32_t aValue,
                                                  const QString& aText1, const QString& aText2)>;
// (percentage 0..100, or -1 when the server sent no length; done) -> false cancels the
// download. Called on the download thread.
using TWorkProcedure = std::function<bool(std::int32_t aPercent, bool aDone)>;

// -1, 0 or 1: dotted numeric comparison. Texts with different numbers of parts compare
// equal; a part that is not a number counts as 0.
std::int32_t CompareVersion(const QString& a, const QString& b);

// The installer's file name: the text after the last "/", "\" or ":" of its path. Empty
// when that names no plain file here (empty, ".", "..", control characters).
QString InstallerFileName(const QString& aPath);

// What the description document offers: its last "setup" element.
struct TUpdateOffer {
    QString VersionName;
    QString Path;
    std::optional<std::int64_t> Size; // optional "size" member
    QByteArray Sha256;                // optional "sha256" member, 32 bytes when present
};

// Throws EKestrovaError with the reason when the document is not what is expected. A
// document without a "setup" element gives an empty offer.
TUpdateOffer ParseUpdateDescription(const QByteArray& aDocument);

// Adapts the HTTP client's work events to a work callback.
class TWorkerHandler {
public:
    explicit TWorkerHandler(TWorkProcedure aWorkProc);
    void SetIdHttp(THttpClient* aHttp);
    bool Canceled() const { return fCanceled; }

    void HWorkBeginEvent(std::int64_t aTotal);
    void HWorkEvent(std::int64_t aCount);
    void HWorkEndEvent();

private:
    void Call(std::int32_t aPercent, bool aDone);

    TWorkProcedure fWorkProc;
    THttpClient* fIdHttp = nullptr;
    std::int64_t fWorkCountMax = 0;
    bool fCanceled = false;
};

// Starts a downloaded installer; true when something was really started.
class IInstallerStarter {
public:
    virtual ~IInstallerStarter() = default;
    virtual bool StartInstaller(const std::filesystem::path& aInstaller) = 0;
};

// Makes the installer executable for its owner and starts it detached, with the single
// argument "--silent" and the update folder as working folder. The installer stays in
// the update folder: the next download replaces it.
class TDetachedInstallerStarter : public IInstallerStarter {
public:
    static constexpr const char* cSilentArgument = "--silent";
    bool StartInstaller(const std::filesystem::path& aInstaller) override;
};

// Destruction order: Stop (also run by the destructor) cancels the running transfer and
// the hand-overs to the main thread, then joins the worker; no callback runs after it.
class TOnlineUpdate {
public:
    TOnlineUpdate(IMainThreadDispatcher& aDispatcher, THttpOptions aHttp, IInstallerStarter& aStarter);
    ~TOnlineUpdate();
    TOnlineUpdate(const TOnlineUpdate&) = delete;
    TOnlineUpdate& operator=(const TOnlineUpdate&) = delete;

    // Starts the check and returns at once. When one is already running it starts
    // nothing and returns false; unless aSilent, the callback is then told so (kind 0
    // with -1 and cUpdateCheckRunning, then kind 2 with 0), queued to the main thread.
    bool CheckForUpdates(const QString& aCurrentVersion, const std::filesystem::path& aUpdateFolder,
                         TUpdateResultProcedure aResultProc, TWorkProcedure aWorkProc, bool aSilent);
    bool Running() const;
    void Stop();

    // The steps of the check, on the calling thread.
    bool DoCheckForUpdates(TUpdateOffer& aOffer, QString& aErrorText);
    // Downloads the installer under a temporary name, checks it and renames it; true when
    // it then was started.
    bool DoUpdates(const std::filesystem::path& aUpdateFolder, const TUpdateOffer& aOffer,
                   QString& aErrorText, const TWorkProcedure& aWorkProc);
    // Starts the installer through the starter.
    bool ExecAndDel(const std::filesystem::path& aInstaller);

private:
    void Execute(QString aCurrentVersion, std::filesystem::path aUpdateFolder,
                 TUpdateResultProcedure aResultProc, TWorkProcedure aWorkProc);
    // Runs the transfer with the client known to Stop.
    template <typename F> auto WithClient(THttpClient& aClient, F aWork);

    THttpOptions fHttp;
    IInstallerStarter& fStarter;
    TCallGuard fGuard;
    mutable std::mutex fLock; // guards the fields below
    bool fRunning = false;
    bool fStopped = false;
    THttpClient* fActiveClient = nullptr;
    std::thread fThread;
};

} // namespace kestrova
