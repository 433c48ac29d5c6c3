// Reading back what an audio capture delivered into a RecordingSink.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aac_tone.h"
#include "recording_sink.h"

namespace nimbrel::testing {

// The left channel of the packets that followed audio configuration `index`.
inline std::vector<float> DecodeConfiguration(const RecordingSink::Snapshot& recorded,
                                              size_t index) {
    const size_t first = recorded.packetsBeforeConfig[index];
    const size_t end = index + 1 < recorded.packetsBeforeConfig.size()
                           ? recorded.packetsBeforeConfig[index + 1]
                           : recorded.packets.size();
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = first; i < end; ++i) {
        frames.push_back(recorded.packets[i].data);
    }
    return DecodeAacLeft(recorded.audioConfigs[index].config, frames);
}

// Waits until `configs` audio configurations have come and, after the last, at least
// `packetsAfterLast` packets.
inline bool HasConfigs(const RecordingSink& sink, size_t configs, size_t packetsAfterLast,
                       std::chrono::milliseconds patience) {
    return sink.WaitFor(patience, [&](const RecordingSink::Snapshot& recorded) {
        return recorded.audioConfigs.size() >= configs &&
               recorded.packets.size() >=
                   recorded.packetsBeforeConfig[configs - 1] + packetsAfterLast;
    });
}

}  // namespace nimbrel::testing
