/*
 * Keeps the program's update checker in a slot that can be replaced. The online checker builds its
 * dispatcher, installer starter and online update on the first check and reuses them. Stop
 * destroys them, so a check made after Stop builds them again.
 */
#include "app/UpdateServices.h"

#include "archive/online/OnlineSettings.h"
#include "platform/mainthread/QtMainThreadDispatcher.h"
#include "ui/ServiceSlot.h"

namespace kestrova {

TOnlineUpdateChecker::TOnlineUpdateChecker() = default;

TOnlineUpdateChecker::~TOnlineUpdateChecker() {
    Stop();
}

bool TOnlineUpdateChecker::CheckForUpdates(const QString& aCurrentVersion,
                                           const std::filesystem::path& aUpdateFolder,
                                           TUpdateResultProcedure aResultProc, TWorkProcedure aWorkProc,
                                           bool aSilent) {
    if (!fUpdate) {
        fDispatcher = std::make_unique<TQtMainThreadDispatcher>();
        fStarter = std::make_unique<TDetachedInstallerStarter>();
        fUpdate =
            std::make_unique<TOnlineUpdate>(*fDispatcher, OnlineHttpOptions(cUpdateServerValue), *fStarter);
    }
    return fUpdate->CheckForUpdates(aCurrentVersion, aUpdateFolder, std::move(aResultProc),
                                    std::move(aWorkProc), aSilent);
}

void TOnlineUpdateChecker::Stop() {
    // The check first: its thread may still hand calls to the dispatcher.
    fUpdate.reset();
    // The starter and the dispatcher go only after the update that refers to them.
    fStarter.reset();
    fDispatcher.reset();
}

namespace {

TServiceSlot<IUpdateChecker, TOnlineUpdateChecker> gChecker;

} // namespace

IUpdateChecker& UpdateChecker() {
    return gChecker.Get();
}

IUpdateChecker* SetUpdateChecker(IUpdateChecker* aChecker) {
    return gChecker.Set(aChecker);
}

} // namespace kestrova
