/*
 * Runs the interval export on a worker thread while a modal progress window shows, then reports
 * the failures. TIntervalExportJob walks its items on its own thread, calling the NN and then the
 * RR routine for each item and collecting messages under a mutex. Its finish callback is the only
 * link back, and RunIntervalExport turns it into a queued close of the window. The job is joined
 * after the dialog returns, so its failures are complete when read.
 */
#include "app/IntervalExport.h"

#include "convert/ZarExport.h"
#include "platform/mainthread/QueuedCall.h"
#include "ui/DialogServices.h"
#include "ui/GroupProg.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <exception>
#include <limits>

namespace kestrova {

// Wraps the free export functions so a test can swap in its own pair with the same signatures.
TIntervalExportRoutines TIntervalExportRoutines::Standard() {
    return {[](const std::filesystem::path& aFile, const std::filesystem::path& aFolder, std::int32_t aStart,
               std::int32_t aLength) { return ZarToTxtNnFile(aFile, aFolder, aStart, aLength); },
            [](const std::filesystem::path& aFile, const std::filesystem::path& aFolder) {
                return ZarToTxtRrFile(aFile, aFolder);
            }};
}

TIntervalExportJob::TIntervalExportJob(std::vector<TIntervalExportItem> aItems, QString aFolder,
                                       TIntervalExportRoutines aRoutines)
    : fItems(std::move(aItems)), fFolder(std::move(aFolder)), fRoutines(std::move(aRoutines)) {}

TIntervalExportJob::~TIntervalExportJob() {
    // The thread runs Run() on this object, so it must end before the members it reads are
    // destroyed; a std::thread still joinable at its destruction would also terminate the program.
    Join();
}

void TIntervalExportJob::Start(std::function<void()> aOnFinished) {
    // Ends any earlier run first, because assigning to a joinable std::thread terminates and the
    // earlier run still reads fOnFinished.
    Join();
    fOnFinished = std::move(aOnFinished);
    fThread = std::thread([this] { Run(); });
}

void TIntervalExportJob::Join() {
    if (fThread.joinable()) fThread.join();
}

std::vector<TIntervalExportFailure> TIntervalExportJob::Failures() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fFailures;
}

QString TIntervalExportJob::ExportOne(const TIntervalExportItem& aItem) const {
    // The routines take 32-bit milliseconds. A start of 3,000,000,000 ms exceeds 2,147,483,647, so
    // it is reported as a failure instead of wrapping in the casts below.
    constexpr std::int64_t cMax = std::numeric_limits<std::int32_t>::max();
    if (aItem.StartMs < 0 || aItem.StartMs > cMax || aItem.LengthMs < 0 || aItem.LengthMs > cMax)
        return QStringLiteral("The interval %1 ms + %2 ms is out of range")
            .arg(aItem.StartMs)
            .arg(aItem.LengthMs);
    const std::filesystem::path file(aItem.FileName.toStdString());
    const std::filesystem::path folder(fFolder.toStdString());
    // The RR step runs only after the NN step succeeded; the first failure ends this item with its
    // message.
    if (!fRoutines.NnFile(file, folder, static_cast<std::int32_t>(aItem.StartMs),
                          static_cast<std::int32_t>(aItem.LengthMs)))
        return QStringLiteral("The NN intervals could not be written");
    if (!fRoutines.RrFile(file, folder)) return QStringLiteral("The RR intervals could not be written");
    return {};
}

void TIntervalExportJob::Run() {
    for (const TIntervalExportItem& item : fItems) {
        QString error;
        // An exception escaping the thread function would terminate the program. So every failure
        // becomes a message, and one item's failure does not stop the next.
        try {
            error = ExportOne(item);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            if (error.isEmpty()) error = QStringLiteral("The export failed");
        } catch (...) {
            error = QStringLiteral("The export failed");
        }
        if (error.isEmpty()) continue;
        // Failures() may be called from another thread while this runs, so each append holds the
        // lock.
        std::lock_guard<std::mutex> lock(fLock);
        fFailures.push_back({item.FileName, error});
    }
    // Called on the job thread after the last item, whether or not any item failed.
    if (fOnFinished) fOnFinished();
}

std::vector<TIntervalExportFailure> RunIntervalExport(QWidget* aParent,
                                                      std::vector<TIntervalExportItem> aItems,
                                                      const QString& aFolder,
                                                      TIntervalExportRoutines aRoutines) {
    TProgForm form(aParent);
    form.SetStyle(pbstMarquee);
    LocalizeForm(&form);
    TIntervalExportJob job(std::move(aItems), aFolder, std::move(aRoutines));
    // The window outlives the thread; it is closed on the main thread, and only while it shows
    // (a call that comes after it has gone is dropped with it).
    TProgForm* target = &form;
    job.Start([target] {
        PostQueued(target, [target] {
            if (target->isVisible()) target->done(QDialog::Accepted);
        });
    });
    // Blocks in the dialog's own loop, which also delivers the queued close.
    ExecDialog(form);
    // Closed early (the window's own close): the routines cannot be stopped, so wait.
    job.Join();
    return job.Failures();
}

QString IntervalExportMessage(const std::vector<TIntervalExportFailure>& aFailures) {
    const TConstList& rows = ConstList();
    // An empty list also covers an export of no items at all.
    if (aFailures.empty()) return rows.GetItems(75);
    QString text = rows.GetItems(cExportFailedRow);
    // Each failure adds a line of the form "file: error" under the failure row.
    for (const TIntervalExportFailure& failure : aFailures)
        text += QStringLiteral("\n%1: %2").arg(failure.FileName, failure.Error);
    return text;
}

void ShowIntervalExportResult(const std::vector<TIntervalExportFailure>& aFailures) {
    MessageDEx(IntervalExportMessage(aFailures), aFailures.empty() ? mtInformation : mtError,
               MsgButtons({mbOK}));
}

} // namespace kestrova
