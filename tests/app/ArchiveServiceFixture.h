#pragma once
// The archive window started from a program folder of its own (language documents, no
// fetcher unless a test puts one there), with the shell and the link opener recorded.

#include "ArchiveFrmFixture.h"
#include "PortSelectFixture.h"
#include "ScriptedUpdateChecker.h"
#include "app/AppHelp.h"

#include <filesystem>

namespace kestrova::test {

class ArchiveServiceFixture : public ArchiveWindowFixture {
protected:
    ArchiveServiceFixture() {
        std::filesystem::create_directories(fProgram / "language");
        for (const char* doc : {"eng.xml", "rus.xml", "ukr.xml"})
            std::filesystem::copy_file(std::filesystem::path(KESTROVA_RESOURCE_DIR) / doc,
                                       fProgram / "language" / doc);
        SetHelpFile(QString());
        fOptions.ProgramFolder = QString::fromStdString(fProgram.string());
        fOptions.ProgramFile = QString::fromStdString((fProgram / "kestrova").string());
    }
    ~ArchiveServiceFixture() override {
        fWindow.reset();
        SetLocl(nullptr);
        ConstList().Clear();
        RegConst(ConstList());
        SetHelpFile(QString());
    }
    QString Program(const std::string& aRelative) const {
        return QString::fromStdString((fProgram / aRelative).string());
    }

    std::filesystem::path fProgram = fDir / "program";
    TRecordingShell fShell;
    TRecordingOpener fOpener;
};

} // namespace kestrova::test
