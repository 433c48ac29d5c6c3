#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel::protocol {

// VIDEO_CONFIG payload (PC->RX on the cast link, RX->PC on the screen view):
//
// | Offset | Width | Field                                          |
// |--------|-------|------------------------------------------------|
// | 0      | 2     | coded width, 1-3840                            |
// | 2      | 2     | coded height, 1-2160                           |
// | 4      | 2     | display rotation: 0, 90, 180 or 270            |
// | 6      | 2     | reserved, 0                                    |
// | 8      | 4     | length A of the sequence parameter set         |
// | 12     | 4     | length B of the picture parameter set          |
// | 16     | A     | SPS, H.264 NAL unit with its Annex B start code |
// | 16 + A | B     | PPS, likewise                                  |
inline constexpr std::uint32_t kMaxCodedWidth = 3840;
inline constexpr std::uint32_t kMaxCodedHeight = 2160;
inline constexpr std::size_t kVideoConfigHeadSize = 16;

// Throws, in this order: "invalid coded size", "invalid display rotation",
// "video configuration is too large" (16 + A + B above 4 MiB).
std::vector<std::uint8_t> BuildVideoConfig(std::uint32_t width, std::uint32_t height,
                                           std::uint32_t rotation_deg,
                                           std::span<const std::uint8_t> sps,
                                           std::span<const std::uint8_t> pps);

// A VIDEO_CONFIG as the screen view hands it to its decoder. Each parameter set
// starts with an Annex B start code.
struct ScreenViewConfig {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t rotation_deg = 0;
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
};

// Sender side, never throws. Nothing when the payload is shorter than 16 bytes,
// A or B is 0, 16 + A + B differs from the payload length (summed in 64 bits, so
// no length can wrap around to pass), or width or height is 0. Width, height and
// rotation are otherwise taken as they are. A parameter set that does not begin
// with 00 00 01 or 00 00 00 01 gets 00 00 00 01 put in front.
std::optional<ScreenViewConfig> ReadScreenViewConfig(std::span<const std::uint8_t> payload);

// Receiver side: the same record with the parameter sets exactly as sent.
// Throws "malformed VIDEO_CONFIG" when the lengths do not add up to the payload
// (summed in 64 bits), then the BuildVideoConfig texts for the fields.
ScreenViewConfig ParseVideoConfig(std::span<const std::uint8_t> payload);

// AUDIO_CONFIG payload (PC->RX):
//
// | Offset | Width | Field                                     |
// |--------|-------|-------------------------------------------|
// | 0      | 4     | sample rate in Hz, non-zero               |
// | 4      | 2     | channel count, non-zero                   |
// | 6      | 2     | reserved, 0                               |
// | 8      | 4     | length C of the decoder configuration     |
// | 12     | C     | AAC decoder configuration bytes           |
inline constexpr std::size_t kAudioConfigHeadSize = 12;

// Throws "invalid audio configuration" for a zero rate, zero channels or
// 12 + C above 256 KiB.
std::vector<std::uint8_t> BuildAudioConfig(std::uint32_t sample_rate_hz,
                                           std::uint16_t channel_count,
                                           std::span<const std::uint8_t> decoder_config);

struct AudioConfigMessage {
    std::uint32_t sample_rate_hz = 0;
    std::uint16_t channel_count = 0;
    std::vector<std::uint8_t> decoder_config;
};

// Receiver side. Throws "malformed AUDIO_CONFIG" when 12 + C (summed in 64
// bits) differs from the payload length, "invalid audio configuration" for a
// zero rate or channel count.
AudioConfigMessage ParseAudioConfig(std::span<const std::uint8_t> payload);

}  // namespace nimbrel::protocol
