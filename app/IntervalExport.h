#pragma once
// The RR/NN interval export of both windows: for each recording the ".nn" file of a
// window of it, then its ".imp" and ".rr" files, written on a thread of the job's own
// while a progress window shows. The routines cannot be cancelled, so the window waits for
// them whatever the user does; what failed is reported per recording.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QWidget;

namespace kestrova {

struct TIntervalExportItem {
    QString FileName;
    std::int64_t StartMs = 0;
    std::int64_t LengthMs = 0; // 0: the first ten minutes, or the whole recording when shorter
};

struct TIntervalExportFailure {
    QString FileName;
    QString Error;

    bool operator==(const TIntervalExportFailure&) const = default;
};

// The two export steps; the program's own routines unless a test gives others.
struct TIntervalExportRoutines {
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&, std::int32_t,
                       std::int32_t)>
        NnFile;
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> RrFile;
    static TIntervalExportRoutines Standard();
};

class TIntervalExportJob {
public:
    TIntervalExportJob(std::vector<TIntervalExportItem> aItems, QString aFolder,
                       TIntervalExportRoutines aRoutines = TIntervalExportRoutines::Standard());
    // Waits for the thread.
    ~TIntervalExportJob();
    TIntervalExportJob(const TIntervalExportJob&) = delete;
    TIntervalExportJob& operator=(const TIntervalExportJob&) = delete;

    // Runs the items on the job's thread; aOnFinished is called there once all are done.
    void Start(std::function<void()> aOnFinished);
    // Waits for the thread; safe to call again.
    void Join();
    // The failed recordings in item order; read after Join.
    std::vector<TIntervalExportFailure> Failures() const;

private:
    void Run();
    // Empty when both steps succeeded, else why not.
    QString ExportOne(const TIntervalExportItem& aItem) const;

    std::vector<TIntervalExportItem> fItems;
    QString fFolder;
    TIntervalExportRoutines fRoutines;
    std::function<void()> fOnFinished;
    mutable std::mutex fLock;
    std::vector<TIntervalExportFailure> fFailures;
    std::thread fThread;
};

// Runs the export with its progress window shown modally over aParent, and returns once
// the thread has ended: the failed recordings with their errors, empty when all went well.
std::vector<TIntervalExportFailure>
RunIntervalExport(QWidget* aParent, std::vector<TIntervalExportItem> aItems, const QString& aFolder,
                  TIntervalExportRoutines aRoutines = TIntervalExportRoutines::Standard());

// The text row of the message that names the recordings an export failed on.
inline constexpr int cExportFailedRow = 83;
// Row 75 when nothing failed, else the failure row with one line per failed recording.
QString IntervalExportMessage(const std::vector<TIntervalExportFailure>& aFailures);
// Shows that message: information when all went well, an error otherwise.
void ShowIntervalExportResult(const std::vector<TIntervalExportFailure>& aFailures);

} // namespace kestrova
