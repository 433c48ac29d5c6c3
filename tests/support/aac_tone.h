// Test helpers: decode the raw AAC frames an encoder delivered and measure the tone in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbrel::testing {

// Decodes raw AAC-LC frames with libavcodec, using `config` as the AudioSpecificConfig.
// Returns the left channel as floats; throws std::runtime_error when decoding fails.
std::vector<float> DecodeAacLeft(const std::vector<uint8_t>& config,
                                 const std::vector<std::vector<uint8_t>>& frames);

struct ToneMeasure {
    double frequencyHz = 0;  // from rising crossings of +-0.05
    double rms = 0;
};

// Measures samples [skip, size) at the given rate.
ToneMeasure MeasureTone(const std::vector<float>& samples, int rateHz, size_t skip);

// The longest stretch of 480-sample windows whose level is above `rmsThreshold`.
std::vector<float> LongestLoudRun(const std::vector<float>& samples, double rmsThreshold);

// Interleaved stereo S16 of a sine starting at phase `startSample`.
std::vector<int16_t> SineS16Stereo(double frequencyHz, double amplitude, int rateHz, size_t frames,
                                   size_t startSample);

}  // namespace nimbrel::testing
