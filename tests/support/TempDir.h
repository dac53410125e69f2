#pragma once
// A fresh temporary folder per test, removed with everything in it afterwards.

#include <filesystem>

namespace kestrova::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return fPath; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return fPath / name; }

private:
    std::filesystem::path fPath;
};

} // namespace kestrova::test
