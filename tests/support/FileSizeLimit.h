// Makes writes fail half-way: while it lives, files may grow to at most Limit
// bytes, and a write beyond fails with EFBIG instead of ending the process.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace zam::test {

class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Limit) {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        FHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = FSaved;
        limited.rlim_cur = Limit;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FSaved{};
    void (*FHandler)(int) = nullptr;
};

} // namespace zam::test
