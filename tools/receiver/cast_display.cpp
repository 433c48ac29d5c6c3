#include "cast_display.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "base/log.h"
#include "cast_colours.h"

namespace nimbrel::receiver {
namespace {

// A picture this far behind the sound being heard is not shown: a newer one
// is already on its way.
constexpr std::int64_t kLatePictureUs = 150'000;

// Picture buffers kept for reuse: the one the next picture is converted into,
// and one more for a window that is a picture behind. The first touch of a
// fresh buffer's pages costs many times the conversion itself (30 ms for a
// 1080p picture on a virtual machine), so buffers stay in circulation.
constexpr std::size_t kSparePictures = 2;

}  // namespace

CastDisplay::CastDisplay(bool play_audio)
    : play_audio_(play_audio),
      decoder_(AvPictureDecoder::PlanesCallback(
          [this](const I420View& planes, std::uint32_t width, std::uint32_t height) {
              OnPicture(planes, width, height);
          })) {}

CastDisplay::~CastDisplay() = default;

void CastDisplay::SetObserver(std::function<void()> on_change) {
    on_change_ = std::move(on_change);
}

void CastDisplay::SetScreenSize(PictureSize screen) {
    MutexLock lock(mutex_);
    screen_ = screen;
}

bool CastDisplay::Claim(std::uint64_t connection) {
    if (!owner_) {
        owner_ = connection;
        cast_after_photo_ = true;
        holding_ = false;  // its first picture replaces the held one
    }
    return *owner_ == connection;
}

bool CastDisplay::ShowsCast() const {
    // A photo stays over the cast that was running when it came.
    return mode_ != ScreenMode::kPhoto || cast_after_photo_;
}

bool CastDisplay::MarkChanged() {
    const bool notify = !notification_pending_;
    notification_pending_ = true;
    return notify;
}

void CastDisplay::Notify(bool notify) {
    if (notify && on_change_) {
        on_change_();
    }
}

bool CastDisplay::VideoConfig(std::uint64_t connection, const protocol::ScreenViewConfig& config) {
    {
        MutexLock lock(mutex_);
        if (!Claim(connection)) {
            return false;
        }
        rotation_deg_ = config.rotation_deg;
    }
    decoder_.Configure(config);
    return true;
}

void CastDisplay::VideoFrame(std::uint64_t connection, std::span<const std::uint8_t> access_unit,
                             std::int64_t pts_us, bool key_frame) {
    {
        MutexLock lock(mutex_);
        if (owner_ != connection) {
            return;
        }
        current_pts_us_ = pts_us;
    }
    decoder_.Decode(access_unit.data(), access_unit.size(), static_cast<std::uint64_t>(pts_us),
                    key_frame);
}

void CastDisplay::OnPicture(const I420View& planes, std::uint32_t width, std::uint32_t height) {
    std::optional<std::uint64_t> owner;
    std::uint16_t rotation_deg = 0;
    PictureSize shown;
    std::vector<std::uint8_t> pixels;
    {
        MutexLock lock(mutex_);
        if (!owner_ || width == 0 || height == 0 || !ShowsCast()) {
            return;
        }
        if (player_) {
            const std::optional<std::int64_t> heard = player_->HeardPtsUs();
            if (heard && current_pts_us_ < *heard - kLatePictureUs) {
                return;
            }
        }
        owner = owner_;
        rotation_deg = rotation_deg_;
        shown = ShownPictureSize({width, height}, rotation_deg, screen_);
        pixels = TakeSpare();
    }
    // Scaled and converted without the lock, so that the window is never kept
    // waiting for it.
    const std::size_t bytes = std::size_t{shown.width} * shown.height * 4;
    const bool made = pixels.capacity() < bytes;
    pixels.resize(bytes);
    converter_.Convert(planes, {width, height}, shown, pixels.data());
    bool notify = false;
    bool spare_needed = false;
    {
        MutexLock lock(mutex_);
        if (owner_ != owner || !ShowsCast()) {
            KeepSpare(std::move(pixels));
            return;
        }
        // Newest wins: a picture the window has not taken yet is replaced.
        if (picture_) {
            KeepSpare(std::move(picture_->bgrx));
        }
        picture_ = ScreenPicture{shown.width, shown.height, rotation_deg, std::move(pixels)};
        if (mode_ != ScreenMode::kCast) {
            mode_ = ScreenMode::kCast;
            mode_changed_ = true;
        }
        notify = MarkChanged();
        spare_needed = made && spare_pixels_.empty();
    }
    Notify(notify);
    if (spare_needed) {
        // This picture found no buffer to reuse (the cast's first, or the
        // window fell behind): the next picture's buffer is made and touched
        // now, while the window shows this one, instead of when the next picture
        // (after the first, the first change a person sees) is decoded.
        std::vector<std::uint8_t> spare(bytes);
        MutexLock lock(mutex_);
        KeepSpare(std::move(spare));
    }
}

std::vector<std::uint8_t> CastDisplay::TakeSpare() {
    if (spare_pixels_.empty()) {
        return {};
    }
    std::vector<std::uint8_t> pixels = std::move(spare_pixels_.back());
    spare_pixels_.pop_back();
    return pixels;
}

void CastDisplay::KeepSpare(std::vector<std::uint8_t> pixels) {
    if (pixels.capacity() > 0 && spare_pixels_.size() < kSparePictures) {
        spare_pixels_.push_back(std::move(pixels));
    }
}

void CastDisplay::AudioConfig(std::uint64_t connection,
                              const protocol::AudioConfigMessage& config) {
    if (!play_audio_) {
        return;
    }
    {
        MutexLock lock(mutex_);
        if (!Claim(connection)) {
            return;
        }
    }
    // Only the owner's thread gets here, and only it replaces the player.
    std::shared_ptr<AacPlayer> player;
    try {
        player = std::make_shared<AacPlayer>(config);
    } catch (const std::exception& error) {
        Log(LogLevel::kWarning,
            std::string("\nquillora-receiver: sound not played: ") + error.what());
    }
    std::shared_ptr<AacPlayer> old_player;  // stopped after the lock is let go
    MutexLock lock(mutex_);
    old_player = std::exchange(player_, std::move(player));
}

void CastDisplay::AudioFrame(std::uint64_t connection, std::span<const std::uint8_t> frame,
                             std::int64_t pts_us) {
    std::shared_ptr<AacPlayer> player;
    {
        MutexLock lock(mutex_);
        if (owner_ != connection) {
            return;
        }
        player = player_;
    }
    if (player) {
        player->Feed(frame, pts_us);
    }
}

void CastDisplay::AttachInput(std::uint64_t connection, std::shared_ptr<InputLink> link) {
    MutexLock lock(mutex_);
    if (owner_ == connection) {
        input_ = std::move(link);
    }
}

void CastDisplay::Release(std::uint64_t connection, SessionEnd end) {
    std::shared_ptr<AacPlayer> player;
    bool notify = false;
    {
        MutexLock lock(mutex_);
        if (owner_ != connection) {
            return;
        }
        owner_.reset();
        input_.reset();
        player = std::move(player_);
        if (mode_ == ScreenMode::kCast && end == SessionEnd::kLost) {
            holding_ = true;
            hold_started_ = true;
            notify = MarkChanged();
        } else if (mode_ == ScreenMode::kCast) {
            picture_.reset();
            mode_ = ScreenMode::kIdle;
            mode_changed_ = true;
            notify = MarkChanged();
        }
    }
    Notify(notify);
    // The player's thread is joined here, with no lock held.
}

void CastDisplay::EndHold() {
    bool notify = false;
    {
        MutexLock lock(mutex_);
        if (!std::exchange(holding_, false) || owner_ || mode_ != ScreenMode::kCast) {
            return;
        }
        picture_.reset();
        mode_ = ScreenMode::kIdle;
        mode_changed_ = true;
        notify = MarkChanged();
    }
    Notify(notify);
}

void CastDisplay::ShowPhoto(const std::string& path) {
    bool notify = false;
    {
        MutexLock lock(mutex_);
        mode_ = ScreenMode::kPhoto;
        photo_path_ = path;
        holding_ = false;
        cast_after_photo_ = false;
        mode_changed_ = true;
        notify = MarkChanged();
    }
    Notify(notify);
}

ScreenUpdate CastDisplay::Take() {
    MutexLock lock(mutex_);
    notification_pending_ = false;
    ScreenUpdate update;
    update.mode = mode_;
    update.mode_changed = std::exchange(mode_changed_, false);
    update.hold_started = std::exchange(hold_started_, false);
    update.photo_path = photo_path_;
    if (picture_) {
        update.picture = std::move(picture_);
        picture_.reset();
    }
    return update;
}

void CastDisplay::ReturnPixels(std::vector<std::uint8_t> pixels) {
    MutexLock lock(mutex_);
    KeepSpare(std::move(pixels));
}

bool CastDisplay::SendInput(const protocol::ReverseInputEvent& event) {
    std::shared_ptr<InputLink> link;
    {
        MutexLock lock(mutex_);
        link = input_;
    }
    return link && link->Send(event);
}

}  // namespace nimbrel::receiver
