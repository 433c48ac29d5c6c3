// quillora-receiver: a reference receiver for Quillora senders. See README.md.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "receiver.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    using namespace nimbrel::receiver;
    ReceiverOptions options;
    try {
        options = ParseReceiverOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillora-receiver: %s\n%s", error.what(), ReceiverUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(ReceiverUsage(), stdout);
        return 0;
    }
    // SIGINT and SIGTERM are taken by sigwait below, never by a handler; every
    // thread created from here on inherits the mask. Writes to a closed socket
    // must fail with EPIPE rather than end the process.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    av_log_set_level(AV_LOG_WARNING);
    try {
        if (options.print_fingerprint) {
            std::printf("%s\n", LoadFingerprint(options).c_str());
            return 0;
        }
        Receiver receiver(options);
        int received = 0;
        sigwait(&stop_signals, &received);
        std::fprintf(stderr, "\nquillora-receiver: stopping\n");
        receiver.Stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillora-receiver: %s\n", error.what());
        return 1;
    }
    return 0;
}
