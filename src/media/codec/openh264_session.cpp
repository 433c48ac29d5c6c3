/*
 * Runs an OpenH264 encoder directly: Open creates and configures the library object, and the
 * session that then owns it turns I420 pictures into Annex B bytes. A failure while opening yields
 * nullptr, so the caller can try something else, whereas a failure while encoding throws. The
 * session keeps a copy of the configuration because Encode describes its source picture with the
 * size the encoder was initialised with.
 */
#include "media/codec/openh264_session.h"

#include <wels/codec_api.h>

#include <stdexcept>

namespace nimbrel {
namespace {

// For an encoder whose InitializeExt succeeded: its internal state is torn down before the object
// is released.
void Destroy(ISVCEncoder* encoder) {
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
}

}  // namespace

std::unique_ptr<OpenH264Session> OpenH264Session::Open(const H264EncoderConfig& config,
                                                       int slices) {
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) {
        return nullptr;
    }
    // Set before initialisation so that the library's messages from that step are silenced too.
    int quiet = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);

    SEncParamExt param{};
    // This fills the whole structure, so it has to precede the settings below or it would
    // overwrite them.
    encoder->GetDefaultParams(&param);
    const int width = static_cast<int>(config.coded_width);
    const int height = static_cast<int>(config.coded_height);
    const int bit_rate = static_cast<int>(config.bit_rate);
    const float frame_rate = static_cast<float>(config.frame_rate);
    param.iUsageType = SCREEN_CONTENT_REAL_TIME;
    param.iPicWidth = width;
    param.iPicHeight = height;
    param.iTargetBitrate = bit_rate;
    param.iMaxBitrate = bit_rate;
    param.iRCMode = RC_BITRATE_MODE;
    param.fMaxFrameRate = frame_rate;
    param.iComplexityMode = LOW_COMPLEXITY;
    param.uiIntraPeriod = config.gop_length;
    param.eSpsPpsIdStrategy = CONSTANT_ID;
    param.iEntropyCodingModeFlag = 0;  // CAVLC: Baseline
    param.bEnableFrameSkip = false;
    param.bEnableSceneChangeDetect = false;  // key frames only by period and on request
    param.bPrefixNalAddingCtrl = false;
    param.iTemporalLayerNum = 1;
    param.iSpatialLayerNum = 1;
    param.iMultipleThreadIdc = 1;
    // The one spatial layer repeats the picture's size and rates, which the library also reads per
    // layer.
    SSpatialLayerConfig& layer = param.sSpatialLayers[0];
    layer.iVideoWidth = width;
    layer.iVideoHeight = height;
    layer.fFrameRate = frame_rate;
    layer.iSpatialBitrate = bit_rate;
    layer.iMaxSpatialBitrate = bit_rate;
    layer.uiProfileIdc = PRO_BASELINE;
    // A slices value of 4 cuts the picture into four slices; 1 or less selects a single slice.
    layer.sSliceArgument.uiSliceMode = slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = static_cast<unsigned>(slices > 1 ? slices : 1);

    if (encoder->InitializeExt(&param) != cmResultSuccess) {
        // Initialisation failed, so only the object is released; a failure after this point needs
        // Destroy.
        WelsDestroySVCEncoder(encoder);
        return nullptr;
    }
    int format = videoFormatI420;
    if (encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != cmResultSuccess) {
        Destroy(encoder);
        return nullptr;
    }
    return std::unique_ptr<OpenH264Session>(new OpenH264Session(encoder, config));
}

OpenH264Session::OpenH264Session(ISVCEncoder* encoder, const H264EncoderConfig& config)
    : encoder_(encoder), config_(config) {}

OpenH264Session::~OpenH264Session() {
    Destroy(encoder_);
}

OpenH264Picture OpenH264Session::Encode(const I420Planes& picture, int64_t pts_micros,
                                        bool key_frame) {
    if (key_frame) {
        // Takes effect on the EncodeFrame call below, so it must come first.
        encoder_->ForceIntraFrame(true);
    }
    SSourcePicture source{};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = static_cast<int>(config_.coded_width);
    source.iPicHeight = static_cast<int>(config_.coded_height);
    source.iStride[0] = picture.stride_y;
    source.iStride[1] = picture.stride_u;
    source.iStride[2] = picture.stride_v;
    source.pData[0] = picture.y;
    source.pData[1] = picture.u;
    source.pData[2] = picture.v;
    source.uiTimeStamp = pts_micros / 1000;  // the library counts milliseconds

    SFrameBSInfo info{};
    if (encoder_->EncodeFrame(&source, &info) != cmResultSuccess) {
        throw std::runtime_error("OpenH264 EncodeFrame failed");
    }
    OpenH264Picture result;
    // A dropped picture is no error: the caller gets an empty access unit with key_frame false.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
        return result;
    }
    result.key_frame = info.eFrameType == videoFrameTypeIDR;
    result.access_unit.reserve(static_cast<size_t>(info.iFrameSizeInBytes));
    for (int index = 0; index < info.iLayerNum; ++index) {
        const SLayerBSInfo& layer = info.sLayerInfo[index];
        // A layer's NAL units lie back to back in pBsBuf, start codes included in their lengths,
        // so lengths of 12, 8 and 500 mean 520 bytes to copy.
        size_t size = 0;
        for (int nal = 0; nal < layer.iNalCount; ++nal) {
            size += static_cast<size_t>(layer.pNalLengthInByte[nal]);
        }
        result.access_unit.insert(result.access_unit.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    return result;
}

}  // namespace nimbrel
