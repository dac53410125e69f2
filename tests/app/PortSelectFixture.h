#pragma once
// Fakes through which the window and port dialog tests drive the real forms: ports and a
// discovery whose reports the test scripts, the dialog runner, the message boxes and the
// shell.

#include "app/AppServices.h"
#include "app/DiscoveryServices.h"
#include "support/FakePort.h"
#include "support/QtTestApp.h"
#include "support/TestDispatcher.h"
#include "ui/DialogServices.h"
#include "ui/unMessageDlgEx.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

// A transport search that reports only what the test tells it to.
class TFakeDiscovery : public TBasePortDicovery {
public:
    void Discovery(bool aFast) override {
        ++Searches;
        LastFast = aFast;
    }
    void CancelDiscovery() override { ++Cancels; }
    // (address, name) pairs, reported as one search's result.
    void Report(IMainThreadDispatcher& aDispatcher,
                const std::vector<std::pair<std::string, std::string>>& aPorts) {
        TPortList list;
        for (const auto& [address, name] : aPorts)
            list.push_back(std::make_unique<TFakePort>(aDispatcher, address, name));
        DoComplite(std::move(list));
    }
    int Searches = 0;
    int Cancels = 0;
    bool LastFast = false;
};

// Installs itself; every discovery the forms ask for holds one TFakeDiscovery.
class TFakeDiscoveries : public IPortDiscoveries {
public:
    TFakeDiscoveries() : fPrevious(SetPortDiscoveries(this)) {}
    ~TFakeDiscoveries() override { SetPortDiscoveries(fPrevious); }
    std::unique_ptr<TMultiPortDiscovery> Create(TDiscoveryUse aUse, IMainThreadDispatcher&) override {
        auto multi = std::make_unique<TMultiPortDiscovery>();
        auto fake = std::make_unique<TFakeDiscovery>();
        Last = fake.get();
        Uses.push_back(aUse);
        multi->IncludeDiscovery(std::move(fake));
        return multi;
    }
    TFakeDiscovery* Last = nullptr;
    std::vector<TDiscoveryUse> Uses;

private:
    IPortDiscoveries* fPrevious;
};

// Runs each modal dialog through a script instead of a nested loop.
class TScriptedRunner : public IDialogRunner {
public:
    TScriptedRunner() : fPrevious(SetDialogRunner(this)) {}
    ~TScriptedRunner() override { SetDialogRunner(fPrevious); }
    int Execute(QDialog& aDialog) override {
        Shown.push_back(aDialog.objectName());
        if (Script) Script(aDialog);
        return aDialog.result();
    }
    std::function<void(QDialog&)> Script;
    std::vector<QString> Shown;

private:
    IDialogRunner* fPrevious;
};

class TRecordingPresenter : public IMessageBoxPresenter {
public:
    TRecordingPresenter() : fPrevious(SetMessageBoxPresenter(this)) {}
    ~TRecordingPresenter() override { SetMessageBoxPresenter(fPrevious); }
    int Show(const TMessageBoxRequest& aRequest) override {
        Requests.push_back(aRequest);
        return Answer;
    }
    std::vector<TMessageBoxRequest> Requests;
    int Answer = mrOk;

private:
    IMessageBoxPresenter* fPrevious;
};

class TRecordingShell : public IShell {
public:
    TRecordingShell() : fPrevious(SetShell(this)) {}
    ~TRecordingShell() override { SetShell(fPrevious); }
    bool OpenPath(const QString& aPath) override {
        Opened.push_back(aPath);
        return Opens;
    }
    bool StartDetached(const QString& aProgram, const QStringList& aArguments) override {
        Started.push_back(aProgram);
        StartedArguments.push_back(aArguments);
        return true;
    }
    bool StartDetachedIn(const QString& aProgram, const QStringList& aArguments,
                         const QString& aWorkingFolder) override {
        WorkingFolders.push_back(aWorkingFolder);
        return StartDetached(aProgram, aArguments);
    }
    std::vector<QString> Opened, Started, WorkingFolders;
    std::vector<QStringList> StartedArguments;
    bool Opens = true; // false: no desktop program opens a file

private:
    IShell* fPrevious;
};

} // namespace kestrova::test
