#include <signal.h>

#include "app/cast_cli/cast_platform.h"
#include "platform/linux/linux_sender_backend.h"

extern "C" {
#include <libavutil/log.h>
}

namespace nimbrel::cast_cli {

void PrepareCastProcess() {
    // Writes to a closed connection must fail with EPIPE, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // The codec libraries' chatter would bury the status lines; warnings stay.
    av_log_set_level(AV_LOG_WARNING);
}

std::unique_ptr<ISenderBackend> CreateCastBackend() {
    return CreateLinuxSenderBackend();
}

}  // namespace nimbrel::cast_cli
