/*
 * Encodes synthetic pictures into a short H.264 stream whose parameter sets are found only in its
 * configuration. EncodeFlatStream fills each picture, collects the output in a RecordingSink and
 * then passes each packet through WithoutParameterSets.
 */
#include "h264_stream.h"

#include <cstring>
#include <stdexcept>

#include "media/codec/h264_encoder.h"
#include "recording_sink.h"

namespace nimbrel::testing {
namespace {

// Drops the SPS (7) and PPS (8) units of an Annex B access unit, so that a decoder has
// to take them from the configuration.
std::vector<uint8_t> WithoutParameterSets(const std::vector<uint8_t>& unit) {
    std::vector<size_t> starts;  // index of the first byte of each start code
    for (size_t i = 0; i + 3 <= unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            // A zero before the match belongs to a four-byte start code. In 00 00 00 01 67 the
            // match is at index 1, but the unit starts at 0.
            starts.push_back(i > 0 && unit[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<uint8_t> kept;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t begin = starts[n];
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : unit.size();
        size_t header = begin;
        while (unit[header] == 0) {
            ++header;
        }
        // header stands on the 01 that ends the start code, so the next byte is the unit header;
        // its low five bits are the type, as in 0x67 & 0x1f = 7.
        const int type = unit[header + 1] & 0x1f;
        if (type != 7 && type != 8) {
            kept.insert(kept.end(), unit.begin() + static_cast<std::ptrdiff_t>(begin),
                        unit.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return kept;
}

}  // namespace

H264Stream EncodeFlatStream(uint32_t width, uint32_t height, int frames, uint32_t gopLength,
                            uint8_t luma, bool moving) {
    // Declared before the encoder, which holds its address, so that it is destroyed after it.
    RecordingSink sink;
    H264Encoder encoder(&sink, {"libx264"});
    encoder.Configure({width, height, 30, 2'000'000, gopLength});
    for (int frame = 0; frame < frames; ++frame) {
        const I420Planes planes = encoder.BeginPicture();
        for (uint32_t row = 0; row < height; ++row) {
            uint8_t* y = planes.y + static_cast<std::ptrdiff_t>(planes.stride_y) * row;
            for (uint32_t column = 0; column < width; ++column) {
                // The ramp runs from 16 to 215 and then wraps. Each picture shifts it by 9 pixels.
                y[column] =
                    moving ? static_cast<uint8_t>(16 + (row + column + 9 * frame) % 200) : luma;
            }
        }
        for (uint32_t row = 0; row < height / 2; ++row) {
            std::memset(planes.u + static_cast<std::ptrdiff_t>(planes.stride_u) * row, 128,
                        width / 2);
            std::memset(planes.v + static_cast<std::ptrdiff_t>(planes.stride_v) * row, 128,
                        width / 2);
        }
        encoder.EncodePicture(1'000'000 + frame * 33'333);
    }
    // The encoder may still hold pictures back; without this the packet count below could fall
    // short of frames.
    encoder.Drain();
    const auto recorded = sink.Take();
    if (recorded.videoConfigs.empty() || recorded.packets.size() != static_cast<size_t>(frames)) {
        throw std::runtime_error("the test stream did not come out whole");
    }
    H264Stream stream{recorded.videoConfigs.front(), recorded.packets};
    for (auto& packet : stream.packets) {
        packet.data = WithoutParameterSets(packet.data);
    }
    return stream;
}

}  // namespace nimbrel::testing
