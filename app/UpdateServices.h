#pragma once
// The seam through which the recorder window checks for updates: the program's own runs
// the online update check against the configured server; tests install one that answers
// as they script.

#include "archive/online/OnlineUpdate.h"

#include <memory>

namespace kestrova {

class IUpdateChecker {
public:
    virtual ~IUpdateChecker() = default;
    // As TOnlineUpdate::CheckForUpdates: returns at once, the callbacks report.
    virtual bool CheckForUpdates(const QString& aCurrentVersion, const std::filesystem::path& aUpdateFolder,
                                 TUpdateResultProcedure aResultProc, TWorkProcedure aWorkProc,
                                 bool aSilent) = 0;
    // Ends a running check; no callback follows. The program calls it before it ends.
    virtual void Stop() = 0;
};

// Created on first use, on the main thread.
class TOnlineUpdateChecker : public IUpdateChecker {
public:
    TOnlineUpdateChecker();
    ~TOnlineUpdateChecker() override;
    bool CheckForUpdates(const QString& aCurrentVersion, const std::filesystem::path& aUpdateFolder,
                         TUpdateResultProcedure aResultProc, TWorkProcedure aWorkProc, bool aSilent) override;
    void Stop() override;

private:
    std::unique_ptr<IMainThreadDispatcher> fDispatcher;
    std::unique_ptr<TDetachedInstallerStarter> fStarter;
    std::unique_ptr<TOnlineUpdate> fUpdate;
};

IUpdateChecker& UpdateChecker();
IUpdateChecker* SetUpdateChecker(IUpdateChecker* aChecker);

} // namespace kestrova
