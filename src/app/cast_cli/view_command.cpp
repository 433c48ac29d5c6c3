/*
 * Opens a viewing session with a receiver, prints what arrives and sends lines from standard input
 * as key, pointer and text messages. Two threads meet in ViewPrinter: the session's receiving
 * thread prints configs and frames and records why the session closed, while the main thread waits
 * for events and sends input. The main loop ends when the session closes, on a stop signal, at the
 * deadline or on "quit". The session is then stopped before the closing reason is read and
 * printed.
 */
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>

#include "app/cast_cli/cli_run.h"
#include "app/cast_cli/view_input.h"
#include "media/codec/av_picture_decoder.h"

namespace nimbrel::cast_cli {
namespace {

// RunView compares the closing reason with this text to tell a normal end from a failure, so it
// must stay equal to the reason the session reports.
constexpr const char* kReceiverEndedReason = "receiver ended the session";

// What arrives from the receiver, printed line by line on the session's
// receiving thread; pictures are decoded to show their size.
class ViewPrinter {
  public:
    ViewPrinter(LinePrinter& printer, CliEvents& events)
        : printer_(printer),
          events_(events),
          decoder_([this](std::uint32_t width, std::uint32_t height, std::uint32_t,
                          const std::uint8_t*) { OnPicture(width, height); }) {}

    // The callbacks capture this, so the ViewPrinter must outlive the session that holds them.
    ScreenViewCallbacks Callbacks() {
        return {[this](const protocol::ScreenViewConfig& config) { OnConfig(config); },
                [this](const std::uint8_t* data, std::size_t size, std::int64_t pts_us,
                       bool key_frame) { OnFrame(data, size, pts_us, key_frame); },
                [this](const std::string& reason) { OnClosed(reason); }};
    }

    bool closed() const { return closed_.load(); }
    std::string reason() const {
        std::lock_guard lock(mutex_);
        return reason_;
    }

  private:
    void OnConfig(const protocol::ScreenViewConfig& config) {
        printer_.Print("view config " + std::to_string(config.width) + "x" +
                       std::to_string(config.height) + " rotation " +
                       std::to_string(config.rotation_deg));
        decoder_.Configure(config);
    }

    void OnFrame(const std::uint8_t* data, std::size_t size, std::int64_t pts_us, bool key_frame) {
        // The decoder's callback receives only the picture, so the size and key flag of the frame
        // are kept here for OnPicture to print.
        frame_size_ = size;
        frame_key_ = key_frame;
        // Cleared before Decode and set by OnPicture when the decoder calls back. If it is still
        // false afterwards, the frame gave no picture and is reported as not decoded.
        shown_ = false;
        decoder_.Decode(data, size, static_cast<std::uint64_t>(pts_us), key_frame);
        if (!shown_) {
            printer_.Print("view frame " + FrameText() + ", not decoded");
        }
    }

    void OnPicture(std::uint32_t width, std::uint32_t height) {
        shown_ = true;
        printer_.Print("view picture " + std::to_string(width) + "x" + std::to_string(height) +
                       ", " + FrameText());
    }

    std::string FrameText() const {
        return std::to_string(frame_size_) + " bytes" + (frame_key_ ? ", key frame" : "");
    }

    void OnClosed(const std::string& reason) {
        {
            std::lock_guard lock(mutex_);
            reason_ = reason;
        }
        // Set after the reason is stored, so a thread that sees closed() as true also finds the
        // reason. The notification comes last and wakes the main loop to check the flag.
        closed_ = true;
        events_.Notify();
    }

    LinePrinter& printer_;
    CliEvents& events_;
    // Used only on the session's receiving thread.
    std::size_t frame_size_ = 0;
    bool frame_key_ = false;
    bool shown_ = false;
    // Declared after the frame fields its callback uses, so they are initialised before the
    // decoder exists and outlive it.
    AvPictureDecoder decoder_;

    mutable std::mutex mutex_;
    std::string reason_;  // guarded by mutex_
    std::atomic<bool> closed_{false};
};

// Sends one input line's messages; false for "quit".
bool Operate(ScreenViewSession& session, const ViewInput& input) {
    using protocol::KeyAction;
    using protocol::PointerAction;
    // Blank lines and comments arrive as ViewNothing, which matches no branch: nothing is sent and
    // the result is true, so viewing goes on.
    return std::visit(
        [&session](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, ViewQuit>) {
                return false;
            } else if constexpr (std::is_same_v<T, ViewKeyInput>) {
                session.SendKey(item.key, KeyAction::kPress);
                session.SendKey(item.key, KeyAction::kRelease);
            } else if constexpr (std::is_same_v<T, ViewPointerInput>) {
                session.SendPointer(item.action, item.x, item.y);
            } else if constexpr (std::is_same_v<T, ViewTapInput>) {
                session.SendPointer(PointerAction::kPress, item.x, item.y);
                session.SendPointer(PointerAction::kRelease, item.x, item.y);
            } else if constexpr (std::is_same_v<T, ViewTextInput>) {
                // Each character is a message of its own: "né" goes out as "n" and then the two
                // bytes of "é".
                for (const std::string& character : SplitUtf8Characters(item.text)) {
                    session.SendText(character);
                }
            }
            return true;
        },
        input);
}

}  // namespace

int RunView(const CliOptions& options, CliRun& run) {
    // Declared before the session, so that it is destroyed after it, also when something below
    // throws.
    ViewPrinter view(run.printer(), run.events());
    std::unique_ptr<ScreenViewSession> session =
        run.controller().OpenScreenViewSession(options.host, view.Callbacks());
    run.printer().Print("view started on " + options.host);
    run.events().WatchInput(STDIN_FILENO);

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.duration) {
        // Counted from after the session has opened, so connecting does not use up the duration. A
        // fixed point in time keeps each handled event from restarting the wait.
        deadline = std::chrono::steady_clock::now() + *options.duration;
    }
    while (!view.closed()) {
        const CliEvent event = run.events().Wait(deadline);
        if (event == CliEvent::kStopSignal || event == CliEvent::kTimeout) {
            break;
        }
        // Other events, such as the notification from OnClosed, only lead back to the closed()
        // check.
        if (event != CliEvent::kInput) {
            continue;
        }
        const std::string line = run.events().TakeLine();
        // A line that cannot be parsed or sent is reported and skipped; it does not end the
        // session.
        try {
            if (!Operate(*session, ParseViewInput(line))) {
                break;
            }
        } catch (const std::exception& error) {
            run.printer().Print("input \"" + line + "\" not sent: " + error.what());
        }
    }
    // Read before Stop, so that a close reported while stopping is not taken for one that came
    // from the receiver.
    const bool ended_by_receiver = view.closed();
    session->Stop();
    session.reset();
    const std::string reason = view.reason();
    run.printer().Print("view closed: " + reason);
    // Leaving by quit, signal or deadline is a success whatever the reason says. If the session
    // closed first, only kReceiverEndedReason counts as one.
    return !ended_by_receiver || reason == kReceiverEndedReason ? kExitDone : kExitFailed;
}

}  // namespace nimbrel::cast_cli
