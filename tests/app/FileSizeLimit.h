#pragma once
// Lets files grow no further while it lives: writes past the limit then fail (the signal
// that would end the process is ignored meanwhile).

#include <csignal>
#include <sys/resource.h>

namespace kestrova::test {

class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t aBytes) {
        getrlimit(RLIMIT_FSIZE, &fOld);
        fOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = fOld;
        limit.rlim_cur = aBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &fOld);
        std::signal(SIGXFSZ, fOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit fOld{};
    void (*fOldHandler)(int) = nullptr;
};

} // namespace kestrova::test
