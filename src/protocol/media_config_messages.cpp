/*
 * Builds and parses the payloads that describe a video or audio stream before its decoder starts.
 * Each payload is a fixed head followed by variable parts whose lengths stand in the head, and
 * parsing requires those lengths to account for every payload byte. Video has two readers over one
 * splitter: ParseVideoConfig throws and keeps the parameter sets as sent, while
 * ReadScreenViewConfig returns nothing on bad input and normalises start codes.
 */
#include "protocol/media_config_messages.h"

#include <algorithm>
#include <array>

#include "protocol/byte_reader.h"
#include "protocol/byte_writer.h"
#include "protocol/message_type.h"
#include "protocol/protocol_error.h"

namespace nimbrel::protocol {

namespace {

constexpr std::array<std::uint8_t, 4> kLongStartCode = {0, 0, 0, 1};
constexpr std::array<std::uint8_t, 3> kShortStartCode = {0, 0, 1};

// Takes 32-bit values so that BuildVideoConfig can test them before narrowing to 16 bits; a width
// of 65537 would otherwise be written as 1.
void CheckVideoFields(std::uint32_t width, std::uint32_t height, std::uint32_t rotation_deg) {
    if (width == 0 || width > kMaxCodedWidth || height == 0 || height > kMaxCodedHeight) {
        throw ProtocolError("invalid coded size");
    }
    if (rotation_deg != 0 && rotation_deg != 90 && rotation_deg != 180 && rotation_deg != 270) {
        throw ProtocolError("invalid display rotation");
    }
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    // The size test must come first, since std::equal reads prefix.size() bytes from the start of
    // bytes.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::vector<std::uint8_t> WithStartCode(std::span<const std::uint8_t> nal) {
    std::vector<std::uint8_t> out;
    // Both codes need a test: 00 00 00 01 does not begin with 00 00 01, as its third byte is 0.
    if (StartsWith(nal, kShortStartCode) || StartsWith(nal, kLongStartCode)) {
        out.assign(nal.begin(), nal.end());
        return out;
    }
    out.reserve(kLongStartCode.size() + nal.size());
    AppendBytes(out, kLongStartCode);
    AppendBytes(out, nal);
    return out;
}

// The two parameter sets of a VIDEO_CONFIG, or nothing when their lengths do not
// add up to the payload. The sum is taken in 64 bits: two 32-bit lengths from
// the wire could otherwise wrap around to the payload length.
struct ParameterSets {
    // Both spans point into the payload passed to SplitParameterSets, so they are valid only while
    // that buffer lives; the readers copy them into vectors.
    std::span<const std::uint8_t> sps;
    std::span<const std::uint8_t> pps;
};

std::optional<ParameterSets> SplitParameterSets(std::span<const std::uint8_t> payload) {
    if (payload.size() < kVideoConfigHeadSize) {
        return std::nullopt;
    }
    const std::uint64_t sps_size = LoadU32(payload, 8);
    const std::uint64_t pps_size = LoadU32(payload, 12);
    // A 26-byte payload with lengths 6 and 4 passes, as 16 + 6 + 4 = 26; the SPS then starts at 16
    // and the PPS at 22. Trailing bytes fail just as missing ones do. Equality also guarantees
    // that both subspan calls stay in range.
    if (kVideoConfigHeadSize + sps_size + pps_size != payload.size()) {
        return std::nullopt;
    }
    return ParameterSets{payload.subspan(kVideoConfigHeadSize, sps_size),
                         payload.subspan(kVideoConfigHeadSize + sps_size, pps_size)};
}

}  // namespace

std::vector<std::uint8_t> BuildVideoConfig(std::uint32_t width, std::uint32_t height,
                                           std::uint32_t rotation_deg,
                                           std::span<const std::uint8_t> sps,
                                           std::span<const std::uint8_t> pps) {
    CheckVideoFields(width, height, rotation_deg);
    // Each size is at most a span's length; their sum cannot wrap in size_t.
    const std::size_t total = kVideoConfigHeadSize + sps.size() + pps.size();
    // The limit of 4,194,304 also makes the casts of both sizes to 32 bits below lossless.
    if (sps.size() > kVideoPayloadLimit || pps.size() > kVideoPayloadLimit ||
        total > kVideoPayloadLimit) {
        throw ProtocolError("video configuration is too large");
    }
    std::vector<std::uint8_t> out;
    out.reserve(total);
    AppendU16(out, static_cast<std::uint16_t>(width));
    AppendU16(out, static_cast<std::uint16_t>(height));
    AppendU16(out, static_cast<std::uint16_t>(rotation_deg));
    // The reserved field keeps the two lengths at offsets 8 and 12, where SplitParameterSets loads
    // them.
    AppendU16(out, 0);
    AppendU32(out, static_cast<std::uint32_t>(sps.size()));
    AppendU32(out, static_cast<std::uint32_t>(pps.size()));
    AppendBytes(out, sps);
    AppendBytes(out, pps);
    return out;
}

std::optional<ScreenViewConfig> ReadScreenViewConfig(std::span<const std::uint8_t> payload) {
    const auto sets = SplitParameterSets(payload);
    // Empty sets must be refused before WithStartCode, which would turn one into a bare four-byte
    // start code. A successful split also proves that the payload has the 16 head bytes loaded
    // below.
    if (!sets || sets->sps.empty() || sets->pps.empty()) {
        return std::nullopt;
    }
    ScreenViewConfig config;
    config.width = LoadU16(payload, 0);
    config.height = LoadU16(payload, 2);
    config.rotation_deg = LoadU16(payload, 4);
    if (config.width == 0 || config.height == 0) {
        return std::nullopt;
    }
    config.sps = WithStartCode(sets->sps);
    config.pps = WithStartCode(sets->pps);
    return config;
}

ScreenViewConfig ParseVideoConfig(std::span<const std::uint8_t> payload) {
    const auto sets = SplitParameterSets(payload);
    // Only inconsistent lengths are refused; unlike in ReadScreenViewConfig, a parameter set of
    // length 0 is accepted and yields an empty vector.
    if (!sets) {
        throw ProtocolError("malformed VIDEO_CONFIG");
    }
    ScreenViewConfig config;
    config.width = LoadU16(payload, 0);
    config.height = LoadU16(payload, 2);
    config.rotation_deg = LoadU16(payload, 4);
    CheckVideoFields(config.width, config.height, config.rotation_deg);
    config.sps.assign(sets->sps.begin(), sets->sps.end());
    config.pps.assign(sets->pps.begin(), sets->pps.end());
    return config;
}

std::vector<std::uint8_t> BuildAudioConfig(std::uint32_t sample_rate_hz,
                                           std::uint16_t channel_count,
                                           std::span<const std::uint8_t> decoder_config) {
    // Subtracting the head from the constant, rather than adding it to the size, rules out
    // overflow. The largest decoder configuration is 262,144 - 12 = 262,132 bytes.
    if (sample_rate_hz == 0 || channel_count == 0 ||
        decoder_config.size() > kAudioPayloadLimit - kAudioConfigHeadSize) {
        throw ProtocolError("invalid audio configuration");
    }
    std::vector<std::uint8_t> out;
    out.reserve(kAudioConfigHeadSize + decoder_config.size());
    AppendU32(out, sample_rate_hz);
    AppendU16(out, channel_count);
    AppendU16(out, 0);
    AppendU32(out, static_cast<std::uint32_t>(decoder_config.size()));
    AppendBytes(out, decoder_config);
    return out;
}

AudioConfigMessage ParseAudioConfig(std::span<const std::uint8_t> payload) {
    // The short-circuit keeps LoadU32 from reading offset 8 of a payload that lacks the head.
    // Widening to 64 bits stops a length near the 32-bit maximum from wrapping; a length of 2
    // needs exactly 14 bytes.
    if (payload.size() < kAudioConfigHeadSize ||
        kAudioConfigHeadSize + std::uint64_t{LoadU32(payload, 8)} != payload.size()) {
        throw ProtocolError("malformed AUDIO_CONFIG");
    }
    AudioConfigMessage config;
    config.sample_rate_hz = LoadU32(payload, 0);
    config.channel_count = LoadU16(payload, 4);
    if (config.sample_rate_hz == 0 || config.channel_count == 0) {
        throw ProtocolError("invalid audio configuration");
    }
    // The length check above makes this remainder exactly as long as the head announced.
    const auto bytes = payload.subspan(kAudioConfigHeadSize);
    config.decoder_config.assign(bytes.begin(), bytes.end());
    return config;
}

}  // namespace nimbrel::protocol
