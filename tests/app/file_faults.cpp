// The POSIX-only fixtures of TempHomeTest: FIFOs and a full disk.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "temp_home.h"

namespace nimbrel::test {

void TempHomeTest::MakeFifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // A failed ASSERT returns from this helper only; the calling test records the failure but goes
    // on.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    previous_soft_limit_ = limit.rlim_cur;
    // Only the soft limit moves. The hard limit stays as it was, so the destructor can raise the
    // soft one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The default action of SIGXFSZ ends the process, so the signal has to be ignored before a
    // write passes the limit.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_soft_limit_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous_handler_);
}

}  // namespace nimbrel::test
