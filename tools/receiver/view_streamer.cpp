/*
 * One thread draws the screen source into the encoder's frame, encodes it and sends the result,
 * paced by a steady clock. The mutex guards only the stop flag; key frame requests arrive through
 * an atomic. An exception derived from std::exception ends the loop and is written as an event,
 * since one that left the thread would end the process.
 */
#include "view_streamer.h"

#include <chrono>

#include "base/monotonic_clock.h"
#include "protocol/frame_header.h"
#include "protocol/media_config_messages.h"
#include "screen_source.h"
#include "view_encoder.h"

namespace nimbrel::receiver {

ViewStreamer::ViewStreamer(SessionIo& io) : io_(io) {
    thread_ = std::thread([this] { Run(); });
}

ViewStreamer::~ViewStreamer() {
    Stop();
}

void ViewStreamer::Stop() {
    {
        MutexLock lock(mutex_);
        // Set under the mutex so that the change cannot fall between the thread's check of the
        // flag and its sleep, where the wake-up would be lost.
        stop_ = true;
    }
    wake_.notify_all();
    // The destructor calls Stop again after an explicit one; by then there is no thread left to
    // join.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ViewStreamer::Run() {
    try {
        std::unique_ptr<ScreenSource> source = OpenScreenSource();
        const int frames_per_second = static_cast<int>(io_.context.options.view_frames_per_second);
        ViewEncoder encoder(source->width(), source->height(), frames_per_second);
        io_.Event(JsonLine("view_source")
                      .Add("source", source->label())
                      .Add("width", encoder.width())
                      .Add("height", encoder.height()));
        std::vector<std::uint8_t> sent_sps;
        std::vector<std::uint8_t> sent_pps;
        // At 15 pictures per second this is 66,666 microseconds. The rate must be at least 1.
        const auto period = std::chrono::microseconds(1'000'000 / frames_per_second);
        auto next = std::chrono::steady_clock::now();
        MutexLock lock(mutex_);
        while (!stop_) {
            // Drawing, encoding and sending run unlocked, so Stop can set its flag meanwhile; the
            // loop sees it after the current picture.
            lock.Unlock();
            source->Draw(encoder.picture());
            const std::int64_t pts_us = MonotonicMicros();
            // Reads and clears the request in one step, so one made during encoding stays set for
            // the next picture.
            auto picture = encoder.Encode(pts_us, key_frame_requested_.exchange(false));
            if (picture) {
                if (picture->key_frame && !picture->sps.empty() && !picture->pps.empty() &&
                    (picture->sps != sent_sps || picture->pps != sent_pps)) {
                    io_.channel.Send(
                        protocol::MessageType::kVideoConfig,
                        protocol::BuildVideoConfig(static_cast<std::uint32_t>(encoder.width()),
                                                   static_cast<std::uint32_t>(encoder.height()), 0,
                                                   picture->sps, picture->pps),
                        protocol::kFlagConfig, 0);
                    sent_sps = picture->sps;
                    sent_pps = picture->pps;
                }
                // No picture goes out before the first configuration, which a decoder needs to
                // read it.
                if (!sent_sps.empty()) {
                    io_.channel.Send(protocol::MessageType::kVideoFrame, picture->access_unit,
                                     picture->key_frame ? protocol::kFlagKeyFrame : 0,
                                     picture->pts_us);
                }
            }
            // Counted from the planned time, not from now, so small delays do not add up. After a
            // slow picture the wait may end at once.
            next += period;
            lock.Lock();
            lock.WaitUntil(wake_, next, [this] {
                mutex_.AssertHeld();
                return stop_;
            });
        }
    } catch (const std::exception& error) {
        // The connection went away or the encoder failed; the session goes on
        // until the sender closes, so record why the picture stopped.
        io_.Event(JsonLine("view_stream_ended").Add("reason", error.what()));
    }
}

}  // namespace nimbrel::receiver
