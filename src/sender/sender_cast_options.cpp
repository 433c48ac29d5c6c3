/*
 * Maps a cast's quality byte to its video preset; 1 and unknown values such as 7 share the
 * default.
 */
#include "sender/sender_cast_options.h"

namespace nimbrel {

QualityPreset QualityPresetFor(std::uint8_t quality) {
    switch (quality) {
        case 0:
            return {"Smooth", 30, 4'000'000};
        case 2:
            return {"Ultra", 60, 12'000'000};
        default:
            return {"Balanced", 60, 8'000'000};
    }
}

}  // namespace nimbrel
