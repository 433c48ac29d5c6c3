/*
 * Muxes one H.264 track and at most one AAC track into a file. A configuration must come before
 * frames of its kind, or they are dropped. Until the header is written, frames queue in held_;
 * WriteHeader creates the streams and drains the queue through Write, which later frames reach
 * directly. The first accepted key frame sets first_video_pts_us_, the starting point for both
 * tracks. Finish closes the file and makes later frames no-ops.
 */
#include "mkv_recorder.h"

#include <cstring>

#include "media/codec/av_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace nimbrel::receiver {
namespace {

constexpr std::int64_t kWaitForAudioUs = 1'000'000;
// What may wait for the header, payloads and bookkeeping together.
constexpr std::size_t kMaxHeldBytes = 64 * 1024 * 1024;
const AVRational kMicroseconds{1, 1'000'000};

// libavformat frees extradata together with the stream, so it has to come from libav's allocator.
// The zeroed padding is there because bitstream readers may read past the end.
void SetExtradata(AVCodecParameters* parameters, const std::vector<std::uint8_t>& bytes) {
    parameters->extradata =
        static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters->extradata == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(parameters->extradata, bytes.data(), bytes.size());
    parameters->extradata_size = static_cast<int>(bytes.size());
}

}  // namespace

// avformat_free_context does not close the file, so that happens first. After a completed Finish
// pb is already null and the close is skipped.
void AvFormatOutputDeleter::operator()(AVFormatContext* context) const {
    if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) {
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
}

MkvRecorder::MkvRecorder(const std::string& path) : path_(path) {
    AVFormatContext* raw = nullptr;
    CheckAv(avformat_alloc_output_context2(&raw, nullptr, "matroska", path.c_str()),
            "avformat_alloc_output_context2");
    // Ownership is taken before avio_open, so a failure there still frees the context.
    output_.reset(raw);
    CheckAv(avio_open(&output_->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open");
}

MkvRecorder::~MkvRecorder() {
    try {
        Finish();
    } catch (...) {
        // Destruction must not throw; an unfinished file is all that is lost.
    }
}

void MkvRecorder::OnVideoConfig(std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> sps,
                                std::span<const std::uint8_t> pps) {
    VideoTrack track{width, height, {}};
    track.extradata.assign(sps.begin(), sps.end());
    track.extradata.insert(track.extradata.end(), pps.begin(), pps.end());
    // No header check is needed here: without a configuration no key frame has been accepted, and
    // the header waits for one.
    if (!video_) {
        video_ = std::move(track);
        return;
    }
    // A sender repeats its configuration after a reconnect; only a different one
    // cannot go on in the same track.
    video_config_changed_ = video_->width != track.width || video_->height != track.height ||
                            video_->extradata != track.extradata;
    // Before the header nothing is fixed in the file, so the new configuration replaces the old.
    // Afterwards the flag makes OnVideoFrame drop frames until a configuration equal to the
    // recorded one arrives.
    if (!header_written_ && video_config_changed_) {
        video_ = std::move(track);
        video_config_changed_ = false;
    }
}

void MkvRecorder::OnAudioConfig(std::uint32_t sample_rate_hz, std::uint16_t channels,
                                std::span<const std::uint8_t> decoder_config) {
    // The set of tracks is fixed by the header, so a later audio configuration is ignored.
    if (header_written_ || finished_) {
        return;
    }
    audio_ = AudioTrack{sample_rate_hz, channels, {decoder_config.begin(), decoder_config.end()}};
    MaybeWriteHeader();
}

void MkvRecorder::OnVideoFrame(std::int64_t pts_us, bool key_frame,
                               std::span<const std::uint8_t> access_unit) {
    if (finished_ || !video_ || video_config_changed_) {
        return;
    }
    // A negative value means that no key frame has been accepted yet.
    if (first_video_pts_us_ < 0) {
        if (!key_frame) {
            return;  // a track starts with a key frame
        }
        first_video_pts_us_ = pts_us;
    }
    Held packet{true, pts_us, key_frame, {access_unit.begin(), access_unit.end()}};
    if (!header_written_) {
        // Counting sizeof(Held) keeps a flood of tiny packets within the bound too. When it is
        // reached, WriteHeader drains the queue first and this packet follows, so order is kept.
        if (held_bytes_ + sizeof(Held) + packet.bytes.size() > kMaxHeldBytes) {
            WriteHeader();  // with what is known by now; the video is there
        } else {
            // Held before the check, because MaybeWriteHeader measures the waiting time from the
            // last held packet.
            Hold(std::move(packet));
            MaybeWriteHeader();
            return;
        }
    }
    Write(packet);
}

void MkvRecorder::OnAudioFrame(std::int64_t pts_us, std::span<const std::uint8_t> raw_frame) {
    if (finished_ || !audio_) {
        return;
    }
    Held packet{false, pts_us, false, {raw_frame.begin(), raw_frame.end()}};
    if (!header_written_) {
        // Without video the header cannot be written yet: audio beyond the
        // bound is left out.
        if (held_bytes_ + sizeof(Held) + packet.bytes.size() <= kMaxHeldBytes) {
            Hold(std::move(packet));
        }
        return;
    }
    if (audio_index_ >= 0) {
        Write(packet);
    }
}

void MkvRecorder::Hold(Held packet) {
    held_bytes_ += sizeof(Held) + packet.bytes.size();
    held_.push_back(std::move(packet));
}

// The last written timestamps need no reset: only Write moves them, and it runs only after the
// header.
void MkvRecorder::DropPending() {
    if (header_written_ || finished_) {
        return;
    }
    video_.reset();
    audio_.reset();
    video_config_changed_ = false;
    first_video_pts_us_ = -1;
    held_.clear();
    held_bytes_ = 0;
}

void MkvRecorder::MaybeWriteHeader() {
    if (header_written_ || !video_ || first_video_pts_us_ < 0) {
        return;
    }
    // With a first key frame at 5,000,000, a held video packet at 6,000,000 or later ends the wait
    // for audio.
    const bool waited_long_enough = !held_.empty() && held_.back().video &&
                                    held_.back().pts_us - first_video_pts_us_ >= kWaitForAudioUs;
    if (audio_ || waited_long_enough) {
        WriteHeader();
    }
}

void MkvRecorder::WriteHeader() {
    if (video_) {
        AVStream* stream = avformat_new_stream(output_.get(), nullptr);
        if (stream == nullptr) {
            throw std::bad_alloc();
        }
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_H264;
        stream->codecpar->width = static_cast<int>(video_->width);
        stream->codecpar->height = static_cast<int>(video_->height);
        SetExtradata(stream->codecpar, video_->extradata);
        // This is only a request; avformat_write_header may choose another time base, which is why
        // Write rescales.
        stream->time_base = kMicroseconds;
        video_index_ = stream->index;
    }
    if (audio_) {
        AVStream* stream = avformat_new_stream(output_.get(), nullptr);
        if (stream == nullptr) {
            throw std::bad_alloc();
        }
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->codec_id = AV_CODEC_ID_AAC;
        stream->codecpar->sample_rate = static_cast<int>(audio_->sample_rate_hz);
        av_channel_layout_default(&stream->codecpar->ch_layout, audio_->channels);
        stream->codecpar->frame_size = 1024;
        SetExtradata(stream->codecpar, audio_->extradata);
        stream->time_base = kMicroseconds;
        audio_index_ = stream->index;
    }
    CheckAv(avformat_write_header(output_.get(), nullptr), "avformat_write_header");
    header_written_ = true;
    // Moved to a local so the member is empty even if a write below throws, and the memory goes
    // when this returns.
    std::vector<Held> held = std::move(held_);
    held_.clear();
    held_bytes_ = 0;
    for (const Held& packet : held) {
        if (packet.video || audio_index_ >= 0) {
            Write(packet);
        }
    }
}

void MkvRecorder::Write(const Held& packet) {
    std::int64_t& last = packet.video ? last_video_pts_us_ : last_audio_pts_us_;
    // Each track has its own last timestamp, starting at -1 so that 0 is accepted; an equal
    // timestamp is dropped. Audio from before the first key frame is dropped too: with video
    // starting at 5,000,000, audio at 4,990,000 is left out.
    if (packet.pts_us <= last || (!packet.video && packet.pts_us < first_video_pts_us_)) {
        return;
    }
    last = packet.pts_us;
    AvPacketPtr av_packet = MakeAvPacket();
    CheckAv(av_new_packet(av_packet.get(), static_cast<int>(packet.bytes.size())), "av_new_packet");
    std::memcpy(av_packet->data, packet.bytes.data(), packet.bytes.size());
    av_packet->pts = packet.pts_us;
    // Decode time can equal presentation time because the check above lets only rising timestamps
    // through.
    av_packet->dts = packet.pts_us;
    av_packet->stream_index = packet.video ? video_index_ : audio_index_;
    // Each audio packet is marked as a key packet, as playback can start at any of them.
    if (packet.key_frame || !packet.video) {
        av_packet->flags |= AV_PKT_FLAG_KEY;
    }
    AVStream* stream = output_->streams[av_packet->stream_index];
    // With a millisecond time base, 1,234,567 becomes 1,235.
    av_packet_rescale_ts(av_packet.get(), kMicroseconds, stream->time_base);
    // The call takes over the packet's data and may buffer it to interleave the tracks by time.
    CheckAv(av_interleaved_write_frame(output_.get(), av_packet.get()),
            "av_interleaved_write_frame");
    ++packets_written_;
}

void MkvRecorder::Finish() {
    if (finished_) {
        return;
    }
    // Set before the steps that can throw, so the destructor's call does not repeat a failed
    // finish.
    finished_ = true;
    if (!header_written_) {
        if (!video_ || first_video_pts_us_ < 0) {
            return;  // nothing playable arrived; the empty file stays empty
        }
        // Reached by short recordings, such as half a second of video without an audio
        // configuration.
        WriteHeader();
    }
    // The trailer also flushes packets still waiting for interleaving, so it must come before the
    // close.
    CheckAv(av_write_trailer(output_.get()), "av_write_trailer");
    CheckAv(avio_closep(&output_->pb), "avio_closep");
}

}  // namespace nimbrel::receiver
