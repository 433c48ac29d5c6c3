// What the casting session drives, whichever capture path produces the video.
#pragma once

#include <memory>
#include <utility>

namespace nimbrel {

class VideoSource {
  public:
    virtual ~VideoSource() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Only sets flags; never blocks. Callable from any thread, before Start and after Stop.
    virtual void RequestKeyFrame() = 0;
};

// Adapts a capture class (Start, Stop, RequestKeyFrame) to VideoSource. Owns the capture;
// the capture's destructor stops it.
template <typename Capture>
class VideoSourceOf final : public VideoSource {
  public:
    explicit VideoSourceOf(std::unique_ptr<Capture> capture) : capture_(std::move(capture)) {}

    void Start() override { capture_->Start(); }
    void Stop() override { capture_->Stop(); }
    void RequestKeyFrame() override { capture_->RequestKeyFrame(); }

    Capture& capture() { return *capture_; }

  private:
    std::unique_ptr<Capture> capture_;
};

}  // namespace nimbrel
