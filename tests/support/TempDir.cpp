/*
 * Makes a unique folder with mkdtemp, which fills in the XXXXXX, and removes its whole tree on
 * destruction.
 */
#include "TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kestrova::test {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    fPath = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(fPath, ec);
}

} // namespace kestrova::test
