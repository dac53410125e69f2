#pragma once
// Things that can stand where a settings file is expected: a FIFO, a link to an endless
// device, a link to a FIFO and a folder. None of them may stall or flood a reader.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kestrova::test {

enum class TSpecialFile { sfFifo, sfLinkToZero, sfLinkToFifo, sfFolder };

inline constexpr TSpecialFile cSpecialFiles[] = {TSpecialFile::sfFifo, TSpecialFile::sfLinkToZero,
                                                 TSpecialFile::sfLinkToFifo, TSpecialFile::sfFolder};

inline const char* SpecialFileName(TSpecialFile aKind) {
    switch (aKind) {
    case TSpecialFile::sfFifo:
        return "a FIFO";
    case TSpecialFile::sfLinkToZero:
        return "a link to /dev/zero";
    case TSpecialFile::sfLinkToFifo:
        return "a link to a FIFO";
    case TSpecialFile::sfFolder:
        return "a folder";
    }
    return "";
}

inline void MakeSpecialFile(const std::filesystem::path& aPath, TSpecialFile aKind) {
    switch (aKind) {
    case TSpecialFile::sfFifo:
        ASSERT_EQ(::mkfifo(aPath.c_str(), 0600), 0);
        break;
    case TSpecialFile::sfLinkToZero:
        std::filesystem::create_symlink("/dev/zero", aPath);
        break;
    case TSpecialFile::sfLinkToFifo: {
        auto fifo = aPath;
        fifo += ".fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::filesystem::create_symlink(fifo, aPath);
        break;
    }
    case TSpecialFile::sfFolder:
        std::filesystem::create_directory(aPath);
        break;
    }
}

} // namespace kestrova::test

// Runs the check in a child process that an alarm ends after a few seconds, so a reader
// that blocks or reads without end fails the test instead of hanging it or filling memory.
#define EXPECT_PROMPTLY_TRUE(check)                                                                          \
    EXPECT_EXIT(                                                                                             \
        {                                                                                                    \
            ::alarm(3);                                                                                      \
            std::_Exit((check) ? 0 : 1);                                                                     \
        },                                                                                                   \
        ::testing::ExitedWithCode(0), "")
