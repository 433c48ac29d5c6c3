// What the receiver's window shows, handed from the sessions to the window:
// the newest decoded picture of the cast that owns the screen, a received
// photo, or nothing (the idle screen). Cast sessions feed it the way they
// feed the recording: the first cast to send a VIDEO_CONFIG owns the screen
// until it ends. The owner's audio goes to the AacPlayer, its reverse-input
// link (when it may have one) to SendInput.
//
// Pictures are scaled to the size they take on the window's screen as they
// are decoded, so that the window draws them without scaling.
//
// Threads: the Feed calls come from the owning session's thread, ShowPhoto
// from a content session's thread, Take, SetScreenSize and SendInput from
// the window thread.
// The change observer runs on the thread that made the change, with no lock
// held; at most one notification is outstanding until the window calls Take.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "aac_player.h"
#include "base/mutex.h"
#include "cast_colours.h"
#include "input_link.h"
#include "media/codec/av_picture_decoder.h"
#include "protocol/media_config_messages.h"
#include "session_end.h"

namespace nimbrel::receiver {

enum class ScreenMode { kIdle, kCast, kPhoto };

// How long the last picture of a cast whose connection was lost stays on the
// screen: long enough for a sender's first reconnection attempts (one at once,
// the next 3 s later) to bring the cast back without the idle screen between.
inline constexpr int kLostCastHoldMs = 5000;

// One decoded picture at the size it is shown at (before rotation): B, G, R,
// unused per pixel, rows of width × 4 bytes.
struct ScreenPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t rotation_deg = 0;  // clockwise, from the VIDEO_CONFIG
    std::vector<std::uint8_t> bgrx;
};

// What changed since the window's last Take.
struct ScreenUpdate {
    ScreenMode mode = ScreenMode::kIdle;
    std::optional<ScreenPicture> picture;  // a newer picture of the cast, if any
    std::string photo_path;                // kPhoto: the file to show
    bool mode_changed = false;             // kPhoto: also a new photo
    bool hold_started = false;             // a cast was lost: call EndHold after kLostCastHoldMs
};

class CastDisplay {
  public:
    // play_audio false leaves the AAC track alone (tests without a sound server).
    explicit CastDisplay(bool play_audio);
    ~CastDisplay();
    CastDisplay(const CastDisplay&) = delete;
    CastDisplay& operator=(const CastDisplay&) = delete;

    // Set once by the window before any session starts.
    void SetObserver(std::function<void()> on_change);
    // Window thread: the size of the screen area pictures are shown in, in
    // device pixels; pictures keep their own size until it is known.
    void SetScreenSize(PictureSize screen);

    // Cast sessions. The first VideoConfig or AudioConfig claims a free screen;
    // VideoConfig returns whether the connection owns it. The calls do nothing
    // for any other connection.
    bool VideoConfig(std::uint64_t connection, const protocol::ScreenViewConfig& config);
    void VideoFrame(std::uint64_t connection, std::span<const std::uint8_t> access_unit,
                    std::int64_t pts_us, bool key_frame);
    void AudioConfig(std::uint64_t connection, const protocol::AudioConfigMessage& config);
    void AudioFrame(std::uint64_t connection, std::span<const std::uint8_t> frame,
                    std::int64_t pts_us);
    // The cast's way back for the window's input, for a link that may carry it.
    void AttachInput(std::uint64_t connection, std::shared_ptr<InputLink> link);
    // The connection ended: its screen, sound and input link are let go.
    // After a STOP the idle screen comes back at once; after a lost connection
    // the last picture stays (held) until a cast claims the screen, a photo
    // comes or the hold ends.
    void Release(std::uint64_t connection, SessionEnd end);
    // Window thread: the hold's time is up; the idle screen comes back unless
    // a cast or a photo came meanwhile.
    void EndHold();

    // A received photo, shown until the next cast or photo.
    void ShowPhoto(const std::string& path);

    // Window thread: the state now, and re-arms the change notification.
    ScreenUpdate Take();
    // Window thread: a taken picture's buffer, for the next picture to reuse.
    void ReturnPixels(std::vector<std::uint8_t> pixels);
    // Window thread: sends the event on the owner's input link; false when
    // there is none.
    bool SendInput(const protocol::ReverseInputEvent& event);

  private:
    void OnPicture(const I420View& planes, std::uint32_t width, std::uint32_t height);
    std::vector<std::uint8_t> TakeSpare() REQUIRES(mutex_);
    void KeepSpare(std::vector<std::uint8_t> pixels) REQUIRES(mutex_);
    // Takes a free screen for `connection`; whether it owns it.
    bool Claim(std::uint64_t connection) REQUIRES(mutex_);
    // Whether the owner's pictures are to be shown now.
    bool ShowsCast() const REQUIRES(mutex_);
    // Marks a change; true when the observer must be called.
    bool MarkChanged() REQUIRES(mutex_);
    void Notify(bool notify);

    const bool play_audio_;
    std::function<void()> on_change_;  // set before the sessions start

    mutable Mutex mutex_;
    std::optional<std::uint64_t> owner_ GUARDED_BY(mutex_);
    ScreenMode mode_ GUARDED_BY(mutex_) = ScreenMode::kIdle;
    bool mode_changed_ GUARDED_BY(mutex_) = false;
    bool holding_ GUARDED_BY(mutex_) = false;  // a lost cast's last picture stays
    bool hold_started_ GUARDED_BY(mutex_) = false;
    std::string photo_path_ GUARDED_BY(mutex_);
    std::uint16_t rotation_deg_ GUARDED_BY(mutex_) = 0;
    std::int64_t current_pts_us_ GUARDED_BY(mutex_) = 0;  // of the access unit being decoded
    // A cast claimed the screen after the photo came.
    bool cast_after_photo_ GUARDED_BY(mutex_) = false;
    std::optional<ScreenPicture> picture_ GUARDED_BY(mutex_);  // the newest, not yet taken
    // Picture buffers kept for reuse (see OnPicture).
    std::vector<std::vector<std::uint8_t>> spare_pixels_ GUARDED_BY(mutex_);
    PictureSize screen_ GUARDED_BY(mutex_);
    bool notification_pending_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<InputLink> input_ GUARDED_BY(mutex_);
    std::shared_ptr<AacPlayer> player_ GUARDED_BY(mutex_);

    // Fed by the owner's session thread only (its own lock inside, which
    // OnPicture runs under and which alone guards converter_).
    CastPictureConverter converter_;
    AvPictureDecoder decoder_;
};

}  // namespace nimbrel::receiver
