#pragma once
// Fakes of the update check and of the link opener, shared by the window tests: the
// checker keeps the callbacks so that the test answers as the check would; the opener
// keeps what it was asked to open.

#include "app/UpdateServices.h"
#include "ui/DialogServices.h"

#include <filesystem>
#include <vector>

namespace kestrova::test {

class TScriptedUpdateChecker : public IUpdateChecker {
public:
    TScriptedUpdateChecker() : fPrevious(SetUpdateChecker(this)) {}
    ~TScriptedUpdateChecker() override { SetUpdateChecker(fPrevious); }
    bool CheckForUpdates(const QString&, const std::filesystem::path& aUpdateFolder,
                         TUpdateResultProcedure aResultProc, TWorkProcedure aWorkProc,
                         bool aSilent) override {
        Silent.push_back(aSilent);
        UpdateFolder = aUpdateFolder;
        Result = std::move(aResultProc);
        Work = std::move(aWorkProc);
        return true;
    }
    void Stop() override {}
    std::vector<bool> Silent;
    std::filesystem::path UpdateFolder;
    TUpdateResultProcedure Result;
    TWorkProcedure Work;

private:
    IUpdateChecker* fPrevious;
};

class TRecordingOpener : public IUrlOpener {
public:
    TRecordingOpener() : fPrevious(SetUrlOpener(this)) {}
    ~TRecordingOpener() override { SetUrlOpener(fPrevious); }
    bool Open(const QString& aUrl) override {
        Opened.push_back(aUrl);
        return Opens;
    }
    std::vector<QString> Opened;
    bool Opens = true; // false: no browser is found

private:
    IUrlOpener* fPrevious;
};

} // namespace kestrova::test
