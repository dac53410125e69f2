/*
 * Checks for and fetches a newer installer on a worker thread. CheckForUpdates starts Execute on
 * fThread. Execute GETs and parses the update description, compares versions and asks the result
 * procedure on the main thread, through fGuard, whether to download. DoUpdates then downloads into
 * a ".part" file, checks its size and SHA-256, renames it and hands it to the installer starter.
 * fLock guards fRunning, fStopped, fThread and fActiveClient. Progress runs from THttpClient's
 * work events through TWorkerHandler to the work procedure, and a false answer from it cancels the
 * download.
 */
#include "archive/online/OnlineUpdate.h"

#include "base/Debug.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>

namespace kestrova {

namespace {

// A SHA-256 digest is 32 bytes, written as 64 hex characters in the description.
constexpr qsizetype cSha256Size = 32;

// Parts at every "." and, inside a part, at blanks.
QStringList VersionParts(const QString& aVersion) {
    QStringList parts;
    for (const QString& segment : aVersion.trimmed().split('.')) {
        const QString words = segment.simplified();
        if (words.isEmpty())
            parts << QString();
        else
            parts << words.split(' ');
    }
    return parts;
}

std::filesystem::path ToPath(const QString& aText) {
    return std::filesystem::path(aText.toStdString());
}

QString FromPath(const std::filesystem::path& aPath) {
    return QString::fromStdString(aPath.string());
}

// The file is streamed through the hash; failing to open or read it throws EKestrovaError.
QByteArray FileSha256(const std::filesystem::path& aFile) {
    QFile file(FromPath(aFile));
    if (!file.open(QIODevice::ReadOnly)) throw EKestrovaError("Cannot read the downloaded installer");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) throw EKestrovaError("Cannot read the downloaded installer");
    return hash.result();
}

} // namespace

// Returns 1 when a is newer, -1 when it is older, and 0 when equal or not comparable. Lists of
// different lengths give 0: "1.2" against "1.2.1" is 0. Parts that are not numbers count as 0:
// "1.10" against "1.9" is 1, while "2.0 beta" against "2.0 rc" is 0.
std::int32_t CompareVersion(const QString& a, const QString& b) {
    if (a == b) return 0;
    const QStringList partsA = VersionParts(a);
    const QStringList partsB = VersionParts(b);
    if (partsA.size() != partsB.size()) return 0;
    for (qsizetype i = 0; i < partsA.size(); ++i) {
        bool ok = false;
        qint64 valueA = partsA[i].trimmed().toInt(&ok);
        if (!ok) valueA = 0;
        qint64 valueB = partsB[i].trimmed().toInt(&ok);
        if (!ok) valueB = 0;
        if (valueA > valueB) return 1;
        if (valueA < valueB) return -1;
    }
    return 0;
}

QString InstallerFileName(const QString& aPath) {
    // The name is what follows the last '/', '\\' or ':'. Without any of them, lastIndexOf gives
    // -1 and the whole path is kept; for example "a\\b:c" gives "c".
    const qsizetype last =
        std::max({aPath.lastIndexOf('/'), aPath.lastIndexOf('\\'), aPath.lastIndexOf(':')});
    const QString name = aPath.mid(last + 1);
    // An empty name, ".", "..", or a name with a control character gives an empty result, which
    // DoUpdates refuses.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return QString();
    const bool control = std::any_of(name.begin(), name.end(),
                                     [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    return control ? QString() : name;
}

// Expects a top-level JSON array. Elements whose type is not "setup" (in any case) are skipped,
// and the last setup element wins. Without one, a default offer with an empty version name is
// returned.
TUpdateOffer ParseUpdateDescription(const QByteArray& aDocument) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(aDocument, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw EKestrovaError("The update description is not valid JSON: " +
                             parseError.errorString().toStdString());
    if (!document.isArray()) throw EKestrovaError("The update description is not a JSON array");
    TUpdateOffer offer;
    for (const QJsonValue& element : document.array()) {
        // An element that is not an object becomes an empty object here, so it fails the type
        // check below.
        const QJsonObject item = element.toObject();
        const QJsonValue type = item.value(QStringLiteral("type"));
        if (!type.isString()) throw EKestrovaError("An element of the update description has no type");
        if (type.toString().compare(QStringLiteral("setup"), Qt::CaseInsensitive) != 0) continue;
        const QJsonValue version =
            item.value(QStringLiteral("setupInfo")).toObject().value(QStringLiteral("versionName"));
        const QJsonValue path = item.value(QStringLiteral("path"));
        if (!version.isString() || !path.isString())
            throw EKestrovaError("The update description's setup element lacks its version name or path");
        TUpdateOffer next;
        next.VersionName = version.toString();
        next.Path = path.toString();
        if (item.contains(QStringLiteral("size"))) {
            const QJsonValue size = item.value(QStringLiteral("size"));
            const double value = size.toDouble(-1);
            // The size must be a JSON number that is whole and between 0 and 9.0e15, so the cast
            // to int64 stays in range. For example, 1024.5 and "1024" are both rejected.
            if (!size.isDouble() || value < 0 || value > 9.0e15 ||
                value != static_cast<double>(static_cast<std::int64_t>(value)))
                throw EKestrovaError(
                    "The update description's installer size is not a whole number of bytes");
            next.Size = static_cast<std::int64_t>(value);
        }
        if (item.contains(QStringLiteral("sha256"))) {
            const QString text = item.value(QStringLiteral("sha256")).toString();
            const bool hex =
                text.size() == 2 * cSha256Size && std::all_of(text.begin(), text.end(), [](QChar c) {
                    return c.isDigit() || (c.toLower() >= 'a' && c.toLower() <= 'f');
                });
            if (!hex)
                throw EKestrovaError("The update description's installer checksum is not a SHA-256 value");
            next.Sha256 = QByteArray::fromHex(text.toLatin1());
        }
        offer = std::move(next);
    }
    return offer;
}

TWorkerHandler::TWorkerHandler(TWorkProcedure aWorkProc) : fWorkProc(std::move(aWorkProc)) {}

// Replaces any event handlers the client had with ones that forward to this handler.
void TWorkerHandler::SetIdHttp(THttpClient* aHttp) {
    fIdHttp = aHttp;
    aHttp->OnWorkBegin = [this](std::int64_t aTotal) { HWorkBeginEvent(aTotal); };
    aHttp->OnWork = [this](std::int64_t aCount) { HWorkEvent(aCount); };
    aHttp->OnWorkEnd = [this] { HWorkEndEvent(); };
}

void TWorkerHandler::HWorkBeginEvent(std::int64_t aTotal) {
    fWorkCountMax = aTotal;
}

// Example: a total of 2,000,000 and a count of 500,000 give 25. A count past the total shows 100.
void TWorkerHandler::HWorkEvent(std::int64_t aCount) {
    // Without a total length there is no percentage to show.
    std::int32_t percent = -1;
    if (fWorkCountMax > 0)
        percent = static_cast<std::int32_t>(std::clamp<std::int64_t>(aCount * 100 / fWorkCountMax, 0, 100));
    Call(percent, false);
}

void TWorkerHandler::HWorkEndEvent() {
    Call(0, true);
}

// A false answer disconnects the client, so a running Download stops at its next callback.
// fCanceled is set even when the answer comes with the end event after the last byte, so DoUpdates
// still discards the file.
void TWorkerHandler::Call(std::int32_t aPercent, bool aDone) {
    if (!fWorkProc || fWorkProc(aPercent, aDone)) return;
    if (fIdHttp != nullptr) fIdHttp->Disconnect();
    fCanceled = true;
}

bool TDetachedInstallerStarter::StartInstaller(const std::filesystem::path& aInstaller) {
    std::error_code error;
    // Replaces the file's permissions with owner read, write and execute only.
    std::filesystem::permissions(aInstaller,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::replace, error);
    if (error) {
        DebugMsg("Cannot make the installer executable: " + error.message());
        return false;
    }
    // Starts the installer detached, with the silent argument and its own folder as the working
    // directory, so it can outlive this process.
    const bool started = QProcess::startDetached(FromPath(aInstaller), {QString::fromLatin1(cSilentArgument)},
                                                 FromPath(aInstaller.parent_path()));
    if (!started) DebugMsg("The installer " + aInstaller.string() + " could not be started");
    return started;
}

TOnlineUpdate::TOnlineUpdate(IMainThreadDispatcher& aDispatcher, THttpOptions aHttp,
                             IInstallerStarter& aStarter)
    : fHttp(std::move(aHttp)), fStarter(aStarter), fGuard(aDispatcher) {}

// Joins the worker, so Execute never runs on a destroyed object.
TOnlineUpdate::~TOnlineUpdate() {
    Stop();
}

bool TOnlineUpdate::Running() const {
    std::lock_guard lock(fLock);
    return fRunning;
}

void TOnlineUpdate::Stop() {
    {
        std::lock_guard lock(fLock);
        fStopped = true;
        // The disconnect happens under fLock, so it cannot miss a client that WithClient is just
        // registering.
        if (fActiveClient != nullptr) fActiveClient->Disconnect();
    }
    // fGuard is cancelled and the thread joined without holding fLock, because Execute takes fLock
    // as its last step. A second Stop finds no joinable thread.
    fGuard.Cancel();
    std::thread thread;
    {
        std::lock_guard lock(fLock);
        thread = std::move(fThread);
    }
    if (thread.joinable()) thread.join();
}

// Returns false while a check runs or after Stop. A refused call that is not silent and not
// stopped posts an urChecked with -1 and an urFinished, both carrying cUpdateCheckRunning.
bool TOnlineUpdate::CheckForUpdates(const QString& aCurrentVersion,
                                    const std::filesystem::path& aUpdateFolder,
                                    TUpdateResultProcedure aResultProc, TWorkProcedure aWorkProc,
                                    bool aSilent) {
    std::thread finished;
    {
        std::lock_guard lock(fLock);
        if (fRunning || fStopped) {
            if (!aSilent && !fStopped && aResultProc) {
                fGuard.Post([aResultProc] {
                    (void)aResultProc(urChecked, -1, cUpdateCheckRunning, QString());
                    (void)aResultProc(urFinished, 0, cUpdateCheckRunning, QString());
                });
            }
            return false;
        }
        // fRunning is set before the lock is released, so a caller arriving during the join below
        // is refused.
        finished = std::move(fThread); // the last check has ended; its thread only returns
        fRunning = true;
    }
    // The join happens outside fLock because the old thread's last step takes that lock.
    if (finished.joinable()) finished.join();
    std::lock_guard lock(fLock);
    // A Stop during the join means nothing starts.
    if (fStopped) {
        fRunning = false;
        return false;
    }
    fThread = std::thread(&TOnlineUpdate::Execute, this, aCurrentVersion, aUpdateFolder,
                          std::move(aResultProc), std::move(aWorkProc));
    return true;
}

// The result given to urChecked is -1 when the check failed, 1 for a newer offer and 0 otherwise.
void TOnlineUpdate::Execute(QString aCurrentVersion, std::filesystem::path aUpdateFolder,
                            TUpdateResultProcedure aResultProc, TWorkProcedure aWorkProc) {
    QString errorText;
    bool downloaded = false;
    try {
        TUpdateOffer offer;
        const bool checked = DoCheckForUpdates(offer, errorText);
        std::int32_t result = -1;
        if (checked) result = CompareVersion(offer.VersionName, aCurrentVersion) == 1 ? 1 : 0;
        // Shared with the call, which the dispatcher may keep after a cancelled wait.
        auto answer = std::make_shared<bool>(false);
        fGuard.Send([aResultProc, answer, result, errorText, version = offer.VersionName] {
            *answer = aResultProc(urChecked, result, errorText, version);
        });
        // The download starts only when the result procedure agreed and the offer is newer.
        if (*answer && result == 1) {
            // A Post, so the worker does not wait for the main thread before downloading.
            fGuard.Post(
                [aResultProc, errorText] { (void)aResultProc(urDownloading, 0, errorText, QString()); });
            QString downloadError;
            downloaded = DoUpdates(aUpdateFolder, offer, downloadError, aWorkProc);
            // The end event names why the download failed.
            if (!downloaded) errorText = downloadError;
        }
    } catch (const std::exception& e) {
        // An exception here is logged; errorText keeps whatever was set before it and downloaded
        // stays false.
        DebugMsg(std::string("The update check failed: ") + e.what());
    } catch (...) {
        DebugMsg("The update check failed");
    }
    // The end is always told, whatever failed before.
    try {
        // A value of 1 means the installer was downloaded, checked and started.
        fGuard.Send([aResultProc, downloaded, errorText] {
            (void)aResultProc(urFinished, downloaded ? 1 : 0, errorText, QString());
        });
    } catch (...) {
        DebugMsg("The end of the update check could not be told");
    }
    // fRunning is cleared only after urFinished was handled, so a new check requested from inside
    // that handler is refused.
    std::lock_guard lock(fLock);
    fRunning = false;
}

// Registers the client so Stop can disconnect it. A client used after Stop is disconnected at
// once, so its request fails without a transfer. TRelease clears the pointer on every exit, throws
// included.
template <typename F> auto TOnlineUpdate::WithClient(THttpClient& aClient, F aWork) {
    {
        std::lock_guard lock(fLock);
        fActiveClient = &aClient;
        if (fStopped) aClient.Disconnect();
    }
    struct TRelease {
        TOnlineUpdate& Owner;
        ~TRelease() {
            std::lock_guard lock(Owner.fLock);
            Owner.fActiveClient = nullptr;
        }
    } release{*this};
    return aWork();
}

// Any failure, whether network, status or parsing, becomes false with the exception's text. aOffer
// is assigned only on success.
bool TOnlineUpdate::DoCheckForUpdates(TUpdateOffer& aOffer, QString& aErrorText) {
    try {
        THttpClient client(fHttp);
        aOffer = ParseUpdateDescription(WithClient(client, [&] { return client.Get(cUpdateInfoPath); }));
        return true;
    } catch (const std::exception& e) {
        aErrorText = QString::fromUtf8(e.what());
        return false;
    }
}

bool TOnlineUpdate::DoUpdates(const std::filesystem::path& aUpdateFolder, const TUpdateOffer& aOffer,
                              QString& aErrorText, const TWorkProcedure& aWorkProc) {
    const QString name = InstallerFileName(aOffer.Path);
    if (name.isEmpty()) {
        aErrorText = QStringLiteral("The installer's path names no file: ") + aOffer.Path;
        DebugMsg(aErrorText.toStdString());
        return false;
    }
    const std::filesystem::path target = aUpdateFolder / ToPath(name);
    // Only a complete, checked download ever carries the installer's name.
    const std::filesystem::path partial = aUpdateFolder / ToPath(name + QStringLiteral(".part"));
    std::error_code ignored;
    try {
        // create_directories throws on failure, and the handler below reports it.
        std::filesystem::create_directories(aUpdateFolder);
        THttpClient client(fHttp);
        TWorkerHandler handler(aWorkProc);
        handler.SetIdHttp(&client);
        // The offer's path is appended to cUpdateFolderPath as it stands.
        WithClient(client, [&] { client.Download(cUpdateFolderPath + aOffer.Path, partial); });
        // Download can succeed even though the work procedure refused at its end event, so the
        // cancel is checked separately.
        if (handler.Canceled()) throw EKestrovaError("The download was cancelled");
        // The size and checksum are each checked only when the description gave them.
        if (aOffer.Size && static_cast<std::int64_t>(std::filesystem::file_size(partial)) != *aOffer.Size)
            throw EKestrovaError("The downloaded installer's size differs from the update description");
        if (!aOffer.Sha256.isEmpty() && FileSha256(partial) != aOffer.Sha256)
            throw EKestrovaError("The downloaded installer's checksum differs from the update description");
        // The rename happens only after every check has passed.
        std::filesystem::rename(partial, target);
    } catch (const std::exception& e) {
        // The partial file is removed on every failure; errors from removing it are ignored.
        std::filesystem::remove(partial, ignored);
        aErrorText = QString::fromUtf8(e.what());
        DebugMsg("The update download failed: " + aErrorText.toStdString());
        return false;
    } catch (...) {
        std::filesystem::remove(partial, ignored);
        aErrorText = QStringLiteral("The update download failed");
        DebugMsg(aErrorText.toStdString());
        return false;
    }
    // The starter's answer becomes the result of the whole download.
    return ExecAndDel(target);
}

// Delegates to the injected starter, such as TDetachedInstallerStarter.
bool TOnlineUpdate::ExecAndDel(const std::filesystem::path& aInstaller) {
    return fStarter.StartInstaller(aInstaller);
}

} // namespace kestrova
