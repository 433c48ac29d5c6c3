// quillora-receiver: a reference receiver for Quillora senders. See README.md.
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "cast_display.h"
#include "receiver.h"
#include "receiver_autostart.h"
#include "receiver_window.h"
#include "screen_info.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace nimbrel::receiver;

// The entry starts the receiver with the other options given here.
int InstallAutostart(const std::vector<std::string>& args) {
    std::vector<std::string> options;
    for (const std::string& arg : args) {
        if (arg != "--install-autostart" && arg != "--show" && arg != "--fullscreen") {
            options.push_back(arg);
        }
    }
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path entry =
        error ? std::filesystem::path() : InstallReceiverAutostart(program, options);
    if (entry.empty()) {
        std::fprintf(stderr, "quillora-receiver: the autostart entry could not be written\n");
        return 1;
    }
    std::printf("%s\n", entry.c_str());
    return 0;
}

// --show: the window runs on this thread; SIGINT and SIGTERM, or closing the
// window, stop the receiver.
int RunWithWindow(const ReceiverOptions& options, const sigset_t& stop_signals) {
    if (!gtk_init_check()) {
        std::fprintf(stderr, "quillora-receiver: --show needs a display\n");
        return 1;
    }
    CastDisplay display(true);
    ScreenInfo info;
    info.name = options.name;
    info.addresses = ReachableAddresses(options.bind_address);
    info.cast_port = options.cast_port;
    info.tls_port = options.tls_cast_port;
    info.control_port = options.control_port;
    if (options.tls) {
        info.short_fingerprint = ShortFingerprint(LoadFingerprint(options));
    }
    ReceiverWindow window(display, info, options.fullscreen);
    Receiver receiver(options, &display);
    std::atomic<bool> window_done{false};
    std::thread signal_waiter([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        if (!window_done.load()) {
            std::fprintf(stderr, "\nquillora-receiver: stopping\n");
            window.Quit();
        }
    });
    window.Run();
    window_done = true;
    // Ends the waiter's sigwait when the window was closed by the person.
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
    signal_waiter.join();
    receiver.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ReceiverOptions options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        options = ParseReceiverOptions(args);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillora-receiver: %s\n%s", error.what(), ReceiverUsage());
        return 2;
    }
    if (options.verbose) {
        nimbrel::SetVerboseLog(true);
    }
    if (options.help) {
        std::fputs(ReceiverUsage(), stdout);
        return 0;
    }
    if (options.install_autostart) {
        return InstallAutostart(args);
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
        if (options.show) {
            return RunWithWindow(options, stop_signals);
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
