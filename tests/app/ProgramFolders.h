#pragma once
// The folders a recorder-window test starts the window in: a program folder holding the
// language documents, a data folder, and settings roots of its own, all under one temp
// folder.

#include "app/KV2xFT.h"
#include "platform/settings/RegFunc.h"
#include "support/QtTestApp.h"
#include "ui/yLocl.h"

#include <QStandardPaths>
#include <QString>

#include <filesystem>

namespace kestrova::test {

inline QString Q(const std::filesystem::path& aPath) {
    return QString::fromStdString(aPath.string());
}

// Every folder is treated as writable; tests that need otherwise replace IsWriteable.
inline TFuncTestEnvironment TestProgramFolders(const std::filesystem::path& aDir) {
    EnsureQApplication();
    QStandardPaths::setTestModeEnabled(true);
    SetSettingsRootFolder(TRootKey::rkCurrentUser, aDir / "user");
    SetSettingsRootFolder(TRootKey::rkLocalMachine, aDir / "machine");
    std::filesystem::create_directories(aDir / "program" / "language");
    std::filesystem::create_directories(aDir / "data");
    for (const char* doc : {"eng.xml", "rus.xml", "ukr.xml"})
        std::filesystem::copy_file(std::filesystem::path(KESTROVA_RESOURCE_DIR) / doc,
                                   aDir / "program" / "language" / doc);
    TFuncTestEnvironment env;
    env.ProgramFile = Q(aDir / "program" / "kestrova");
    env.ProgramFolder = Q(aDir / "program") + '/';
    env.DataFolder = Q(aDir / "data") + '/';
    env.DocumentsFolder = Q(aDir / "documents");
    env.IsWriteable = [](const QString&) { return true; };
    env.SystemLangCode = lcEnglish;
    return env;
}

} // namespace kestrova::test
