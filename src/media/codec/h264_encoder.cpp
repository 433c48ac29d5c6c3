#include "media/codec/h264_encoder.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <utility>

#include "media/codec/openh264_session.h"
#include "media/media_log.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace nimbrel {

namespace {

// How one candidate is fed and tuned.
struct Candidate {
    const char* name;
    AVHWDeviceType hw_device;  // AV_HWDEVICE_TYPE_NONE: takes frames in system memory
    AVPixelFormat input_format;
    // Private options for low-latency constant-bit-rate Constrained Baseline; an option the
    // installed version does not know is skipped.
    std::vector<std::pair<const char*, const char*>> options;
    // Pictures encoded and thrown away before the stream's first picture: see
    // H264Encoder::WarmUp.
    int warm_up_pictures = 0;
};

constexpr int kVbvMillis = 250;  // rate-control buffer: a key frame may borrow this much
// Slices per picture: a receiver's decoder can work on them in parallel, which shortens
// the time from a picture's arrival to its display, for a little more bit rate.
constexpr int kSlicesPerPicture = 4;

bool RenderNodePresent() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) {
            return true;
        }
    }
    return false;
}

bool CudaDriverPresent() {
    void* library = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);
    return true;
}

// Checks the device a hardware encoder needs without asking libav, so machines without
// one skip it at once and without log noise.
bool HardwarePresent(AVHWDeviceType type) {
    switch (type) {
        case AV_HWDEVICE_TYPE_NONE:
            return true;
        case AV_HWDEVICE_TYPE_CUDA:
            return CudaDriverPresent();
        default:
            return RenderNodePresent();
    }
}

struct AvBufferDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
using AvBufferPtr = std::unique_ptr<AVBufferRef, AvBufferDeleter>;

// Interleaves the U and V planes of an I420 picture into NV12.
void CopyI420ToNv12(const AVFrame& from, AVFrame& to) {
    for (int row = 0; row < from.height; ++row) {
        std::copy_n(from.data[0] + row * from.linesize[0], from.width,
                    to.data[0] + row * to.linesize[0]);
    }
    for (int row = 0; row < from.height / 2; ++row) {
        const uint8_t* u = from.data[1] + row * from.linesize[1];
        const uint8_t* v = from.data[2] + row * from.linesize[2];
        uint8_t* uv = to.data[1] + row * to.linesize[1];
        for (int column = 0; column < from.width / 2; ++column) {
            uv[2 * column] = u[column];
            uv[2 * column + 1] = v[column];
        }
    }
}

AvFramePtr MakePicture(AVPixelFormat format, uint32_t width, uint32_t height) {
    AvFramePtr frame = MakeAvFrame();
    frame->format = format;
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    CheckAv(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
    return frame;
}

const std::vector<Candidate>& KnownCandidates() {
    static const std::vector<Candidate> kCandidates = {
        {"h264_vaapi", AV_HWDEVICE_TYPE_VAAPI, AV_PIX_FMT_NV12, {{"rc_mode", "CBR"}}},
        {"h264_nvenc",
         AV_HWDEVICE_TYPE_CUDA,
         AV_PIX_FMT_YUV420P,
         {{"preset", "p1"},
          {"tune", "ull"},
          {"profile", "baseline"},
          {"rc", "cbr"},
          {"zerolatency", "1"},
          {"delay", "0"},
          {"forced-idr", "1"}}},
        {"h264_qsv",
         AV_HWDEVICE_TYPE_QSV,
         AV_PIX_FMT_NV12,
         {{"profile", "baseline"}, {"look_ahead", "0"}, {"async_depth", "1"}, {"forced_idr", "1"}}},
        {"libx264",
         AV_HWDEVICE_TYPE_NONE,
         AV_PIX_FMT_YUV420P,
         {{"preset", "ultrafast"},
          {"tune", "zerolatency"},
          {"profile", "baseline"},
          {"forced-idr", "1"},
          // Zeroing nearly empty blocks costs more to decide than coding them does at this
          // preset: about 12 % fewer instructions per picture, at the same quality and bit
          // rate (within 0.1 dB and 2 % on full-screen scrolling and on noise).
          {"x264-params", "dct-decimate=0"}},
         2},
        {"libopenh264",
         AV_HWDEVICE_TYPE_NONE,
         AV_PIX_FMT_YUV420P,
         {{"rc_mode", "bitrate"}, {"allow_skip_frames", "0"}}},
    };
    return kCandidates;
}

const Candidate* FindCandidate(const std::string& name) {
    for (const Candidate& candidate : KnownCandidates()) {
        if (name == candidate.name) {
            return &candidate;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> DefaultH264EncoderCandidates() {
    std::vector<std::string> names;
    for (const Candidate& candidate : KnownCandidates()) {
        if (candidate.hw_device != AV_HWDEVICE_TYPE_NONE) {
            names.emplace_back(candidate.name);
        }
    }
    names.insert(names.end(), {"libx264", kOpenH264Candidate, "libopenh264"});
    return names;
}

H264Encoder::H264Encoder(CaptureSink* sink, std::vector<std::string> candidates)
    : sink_(sink), candidates_(std::move(candidates)), packet_(MakeAvPacket()) {}

H264Encoder::~H264Encoder() {
    Close();
}

void H264Encoder::Configure(const H264EncoderConfig& config) {
    const bool even_sizes = config.coded_width >= 2 && config.coded_height >= 2 &&
                            config.coded_width % 2 == 0 && config.coded_height % 2 == 0 &&
                            config.coded_width <= 16384 && config.coded_height <= 16384;
    if (!even_sizes || config.frame_rate == 0 || config.bit_rate == 0 || config.gop_length == 0) {
        throw std::invalid_argument("invalid H.264 encoder configuration");
    }
    Drain();
    config_ = config;
    config_sent_ = false;
    nal_length_size_ = 4;
    parameter_sets_.clear();
    for (const std::string& name : candidates_) {
        if (TryOpen(name)) {
            encoder_name_ = name;
            const Candidate* setup = FindCandidate(name);
            const bool hardware = setup != nullptr && setup->hw_device != AV_HWDEVICE_TYPE_NONE;
            VideoLog("encoder selected: " + name + (hardware ? ", hardware" : ", software"));
            key_frame_request_.store(true);
            return;
        }
    }
    throw std::runtime_error("no usable H.264 encoder is installed");
}

bool H264Encoder::TryOpen(const std::string& name) {
    if (name == kOpenH264Candidate) {
        return TryOpenOpenH264();
    }
    const Candidate* setup = FindCandidate(name);
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr || (setup != nullptr && !HardwarePresent(setup->hw_device))) {
        return false;
    }
    const AVHWDeviceType hw_device = setup != nullptr ? setup->hw_device : AV_HWDEVICE_TYPE_NONE;
    const AVPixelFormat input_format = setup != nullptr ? setup->input_format : AV_PIX_FMT_YUV420P;

    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return false;
    }
    const auto fps = static_cast<int>(config_.frame_rate);
    context->width = static_cast<int>(config_.coded_width);
    context->height = static_cast<int>(config_.coded_height);
    context->time_base = AVRational{1, 1'000'000};  // pts are media-clock microseconds
    context->framerate = AVRational{fps, 1};
    context->gop_size = static_cast<int>(config_.gop_length);
    context->max_b_frames = 0;
    context->bit_rate = config_.bit_rate;
    context->rc_max_rate = config_.bit_rate;
    context->rc_min_rate = config_.bit_rate;
    context->rc_buffer_size = static_cast<int>(int64_t{config_.bit_rate} * kVbvMillis / 1000);
    context->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
    context->slices = kSlicesPerPicture;
    context->pix_fmt = input_format;
    if (setup != nullptr) {
        for (const auto& [key, value] : setup->options) {
            av_opt_set(context->priv_data, key, value, 0);
        }
    }

    AvBufferPtr hw_frames;
    if (hw_device != AV_HWDEVICE_TYPE_NONE && hw_device != AV_HWDEVICE_TYPE_CUDA &&
        hw_device != AV_HWDEVICE_TYPE_QSV) {
        AVBufferRef* raw_device = nullptr;
        if (av_hwdevice_ctx_create(&raw_device, hw_device, nullptr, nullptr, 0) < 0) {
            return false;
        }
        AvBufferPtr device(raw_device);
        hw_frames.reset(av_hwframe_ctx_alloc(device.get()));
        if (!hw_frames) {
            return false;
        }
        auto* frames = reinterpret_cast<AVHWFramesContext*>(hw_frames->data);
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = input_format;
        frames->width = context->width;
        frames->height = context->height;
        frames->initial_pool_size = 4;
        if (av_hwframe_ctx_init(hw_frames.get()) < 0) {
            return false;
        }
        context->pix_fmt = AV_PIX_FMT_VAAPI;
        context->hw_frames_ctx = av_buffer_ref(hw_frames.get());
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return false;
    }
    picture_ = MakePicture(AV_PIX_FMT_YUV420P, config_.coded_width, config_.coded_height);
    nv12_.reset();
    if (input_format == AV_PIX_FMT_NV12) {
        nv12_ = MakePicture(AV_PIX_FMT_NV12, config_.coded_width, config_.coded_height);
    }
    context_ = std::move(context);
    hw_frames_ = hw_frames.release();
    input_format_ = input_format;
    last_pts_ = -1;
    warm_up_pictures_ = setup != nullptr ? setup->warm_up_pictures : 0;
    return true;
}

// libx264 allocates its reconstructed pictures on first need: the key frame's at the start
// and a second one with the first P-frame, which then also pays for faulting it in (huge
// pages zeroed by the kernel). That made the first change after the start cost up to three
// times the CPU of the ones after it. Encoding a key frame and a P-frame of a grey picture
// before the stream's first picture makes those buffers once (an encoder opened only to see
// that it opens never pays for it); their output is discarded before anything reaches the
// sink, and the stream's first picture is a key frame (IDR), which no picture before it can
// be a reference for.
void H264Encoder::WarmUp(int pictures) {
    const int64_t interval_micros = 1'000'000 / config_.frame_rate;
    for (int picture = 0; picture < pictures; ++picture) {
        CheckAv(av_frame_make_writable(picture_.get()), "av_frame_make_writable");
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? picture_->height : picture_->height / 2;
            const int columns = plane == 0 ? picture_->width : picture_->width / 2;
            for (int row = 0; row < rows; ++row) {
                std::fill_n(picture_->data[plane] + ptrdiff_t{picture_->linesize[plane]} * row,
                            columns, 128);
            }
        }
        // Below every media-clock stamp, so the stream's own pictures still rise from it.
        picture_->pts = (picture - pictures) * interval_micros;
        picture_->pict_type = picture == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        CheckAv(avcodec_send_frame(context_.get(), picture_.get()), "avcodec_send_frame");
        while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
            av_packet_unref(packet_.get());
        }
    }
    key_frame_request_.store(true);
}

bool H264Encoder::TryOpenOpenH264() {
    std::unique_ptr<OpenH264Session> session = OpenH264Session::Open(config_, kSlicesPerPicture);
    if (!session) {
        return false;
    }
    picture_ = MakePicture(AV_PIX_FMT_YUV420P, config_.coded_width, config_.coded_height);
    nv12_.reset();
    open_h264_ = std::move(session);
    last_pts_ = -1;
    return true;
}

I420Planes H264Encoder::BeginPicture() {
    if (!configured()) {
        throw std::logic_error("H.264 encoder is not configured");
    }
    if (warm_up_pictures_ > 0) {
        WarmUp(std::exchange(warm_up_pictures_, 0));
    }
    // The encoder may still hold the previous picture; then this gives a fresh buffer.
    CheckAv(av_frame_make_writable(picture_.get()), "av_frame_make_writable");
    return {picture_->data[0],     picture_->data[1],     picture_->data[2],
            picture_->linesize[0], picture_->linesize[1], picture_->linesize[2]};
}

void H264Encoder::EncodePicture(int64_t pts_micros) {
    if (!configured()) {
        throw std::logic_error("H.264 encoder is not configured");
    }
    if (open_h264_) {
        const int64_t pts = pts_micros > last_pts_ ? pts_micros : last_pts_ + 1;
        last_pts_ = pts;
        const bool key_frame = key_frame_request_.exchange(false);
        const I420Planes planes{picture_->data[0],     picture_->data[1],
                                picture_->data[2],     picture_->linesize[0],
                                picture_->linesize[1], picture_->linesize[2]};
        OpenH264Picture encoded = open_h264_->Encode(planes, pts, key_frame);
        if (encoded.access_unit.empty()) {
            if (key_frame) {
                key_frame_request_.store(true);  // the request carries over to the next picture
            }
            return;
        }
        Deliver(std::move(encoded.access_unit), pts, encoded.key_frame);
        return;
    }
    AVFrame* frame = picture_.get();
    if (nv12_) {
        CheckAv(av_frame_make_writable(nv12_.get()), "av_frame_make_writable(NV12)");
        CopyI420ToNv12(*picture_, *nv12_);
        frame = nv12_.get();
    }
    AvFramePtr surface;
    if (hw_frames_ != nullptr) {
        surface = MakeAvFrame();
        CheckAv(av_hwframe_get_buffer(hw_frames_, surface.get(), 0), "av_hwframe_get_buffer");
        CheckAv(av_hwframe_transfer_data(surface.get(), frame, 0), "av_hwframe_transfer_data");
        frame = surface.get();
    }
    // The encoder needs rising timestamps; two frames within one microsecond get apart.
    frame->pts = pts_micros > last_pts_ ? pts_micros : last_pts_ + 1;
    last_pts_ = frame->pts;
    frame->pict_type =
        key_frame_request_.exchange(false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    SendAndDeliver(frame);
}

void H264Encoder::Drain() {
    if (!context_) {
        Close();  // OpenH264 holds no pictures back
        return;
    }
    try {
        SendAndDeliver(nullptr);
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

void H264Encoder::SendAndDeliver(AVFrame* frame) {
    CheckAv(avcodec_send_frame(context_.get(), frame), "avcodec_send_frame");
    while (true) {
        const int result = avcodec_receive_packet(context_.get(), packet_.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return;
        }
        CheckAv(result, "avcodec_receive_packet");
        Package(*packet_);
        av_packet_unref(packet_.get());
    }
}

void H264Encoder::Package(const AVPacket& packet) {
    if (!parameter_sets_.complete() && context_->extradata_size > 0) {
        const std::span<const uint8_t> extradata(context_->extradata,
                                                 static_cast<size_t>(context_->extradata_size));
        ExtractParameterSets(extradata, parameter_sets_);
        if (const int length_size = ReadAvcDecoderConfig(extradata, parameter_sets_);
            length_size > 0) {
            nal_length_size_ = length_size;
        }
    }
    Deliver(ToAnnexB({packet.data, static_cast<size_t>(packet.size)}, nal_length_size_), packet.pts,
            (packet.flags & AV_PKT_FLAG_KEY) != 0);
}

void H264Encoder::Deliver(std::vector<uint8_t> access_unit, int64_t pts, bool flagged_key_frame) {
    if (access_unit.empty()) {
        return;
    }
    ExtractParameterSets(access_unit, parameter_sets_);
    if (!config_sent_) {
        if (parameter_sets_.complete()) {
            VideoConfig video_config;
            video_config.width = static_cast<uint16_t>(config_.coded_width);
            video_config.height = static_cast<uint16_t>(config_.coded_height);
            video_config.rotation = 0;
            video_config.sps = parameter_sets_.sps;
            video_config.pps = parameter_sets_.pps;
            config_sent_ = sink_->OnVideoConfig(video_config);
        }
        if (!config_sent_) {
            key_frame_request_.store(true);
            return;
        }
    }
    if (!HasSliceNal(access_unit)) {
        return;
    }
    MediaPacket media_packet;
    media_packet.kind = MediaKind::kVideo;
    media_packet.pts = pts > 0 ? pts : 0;
    media_packet.key_frame = flagged_key_frame || HasIdrNal(access_unit);
    const bool key_frame = media_packet.key_frame;
    media_packet.data = std::move(access_unit);
    if (!sink_->OnPacket(std::move(media_packet)) && key_frame) {
        key_frame_request_.store(true);
    }
}

void H264Encoder::Close() {
    warm_up_pictures_ = 0;
    context_.reset();
    open_h264_.reset();
    picture_.reset();
    nv12_.reset();
    av_buffer_unref(&hw_frames_);
}

}  // namespace nimbrel
