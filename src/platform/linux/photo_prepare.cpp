#include "platform/linux/photo_prepare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/unique_fd.h"
#include "platform/linux/heif_signature.h"
#include "platform/linux/photo_geometry.h"

namespace nimbrel {
namespace {

struct ImageUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

struct GFree {
    void operator()(void* data) const { g_free(data); }
};

// libvips' last error text, taken out of its process-wide buffer so that the next
// failure does not carry this one along. Lines are joined into one.
std::string TakeVipsError() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ';');
    return text.empty() ? "unknown error" : text;
}

[[noreturn]] void ThrowStep(const char* step, const std::string& reason) {
    throw std::runtime_error(std::string(step) + " failed (" + reason + ")");
}

[[noreturn]] void ThrowVipsStep(const char* step) {
    ThrowStep(step, TakeVipsError());
}

// libvips is started once per process, from whichever thread prepares the first photo.
// Its operation cache is switched off: this is a long-running program and a cached
// photo pipeline would only hold on to decoded pixels nobody asks for again.
void StartVipsOnce() {
    static std::once_flag started;
    std::call_once(started, [] {
        if (VIPS_INIT("quillora") != 0) {
            ThrowVipsStep("start libvips");
        }
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
    });
}

std::vector<char> ReadWholeFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        ThrowStep("open image", std::strerror(errno));
    }
    std::vector<char> bytes;
    struct stat info {};
    if (::fstat(fd.Get(), &info) == 0 && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ThrowStep("open image", std::strerror(errno));
        }
        if (got == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// The file's bytes are handed to the loader as a buffer rather than by name, so that a
// file name ending in "[...]" is never read as loader options.
ImagePtr OpenFirstFrame(const std::vector<char>& bytes) {
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (loader == nullptr) {
        if (LooksLikeHeif(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
            vips_error_clear();
            throw std::runtime_error("unsupported image format (HEIC needs the HEIF extension)");
        }
        ThrowVipsStep("open image");
    }
    // Multi-frame formats load their first frame by default. Sequential access lets the
    // decoder stream through the scaler without holding the full-size image. A file cut
    // short fails rather than being sent with its missing part painted grey.
    VipsImage* image =
        vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                   "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    if (image == nullptr) {
        ThrowVipsStep("open image");
    }
    return ImagePtr(image);
}

int OrientationOf(VipsImage* image) {
    int orientation = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) == 0 ||
        vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) != 0) {
        vips_error_clear();
        return 1;
    }
    return NormalizedOrientation(orientation);
}

// A colour profile that cannot be applied leaves the pixels as they are: like any other
// metadata problem it never fails the preparation.
ImagePtr ToSrgb(ImagePtr image) {
    if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0) {
        VipsImage* out = nullptr;
        if (vips_icc_transform(image.get(), &out, "srgb", "embedded", TRUE, "depth", 8, nullptr) ==
            0) {
            image.reset(out);
        } else {
            vips_error_clear();
        }
    }
    VipsImage* out = nullptr;
    if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        ThrowVipsStep("convert pixels");
    }
    return ImagePtr(out);
}

// Transparent pixels become white; the JPEG carries exactly three 8-bit bands.
ImagePtr ToOpaqueRgb8(ImagePtr image) {
    VipsImage* out = nullptr;
    if (vips_image_hasalpha(image.get())) {
        VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
        const int failed = vips_flatten(image.get(), &out, "background", white, nullptr);
        vips_area_unref(VIPS_AREA(white));
        if (failed != 0) {
            ThrowVipsStep("convert pixels");
        }
        image.reset(out);
    }
    if (image->Bands > 3) {
        if (vips_extract_band(image.get(), &out, 0, "n", 3, nullptr) != 0) {
            ThrowVipsStep("convert pixels");
        }
        image.reset(out);
    }
    if (image->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast(image.get(), &out, VIPS_FORMAT_UCHAR, "shift", FALSE, nullptr) != 0) {
            ThrowVipsStep("convert pixels");
        }
        image.reset(out);
    }
    return image;
}

// Lanczos resampling to exactly `width` x `height`; the scaler's own rounding may land
// one pixel off, which is cropped or repeated from the edge.
ImagePtr ScaleTo(ImagePtr image, int width, int height) {
    const double h_scale = static_cast<double>(width) / image->Xsize;
    const double v_scale = static_cast<double>(height) / image->Ysize;
    VipsImage* out = nullptr;
    if (vips_resize(image.get(), &out, h_scale, "vscale", v_scale, "kernel", VIPS_KERNEL_LANCZOS3,
                    nullptr) != 0) {
        ThrowVipsStep("scale image");
    }
    image.reset(out);
    if (image->Xsize != width || image->Ysize != height) {
        if (vips_embed(image.get(), &out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY,
                       nullptr) != 0) {
            ThrowVipsStep("scale image");
        }
        image.reset(out);
    }
    return image;
}

ImagePtr Orient(ImagePtr image, int orientation) {
    const OrientationTransform transform = TransformFor(orientation);
    VipsImage* out = nullptr;
    if (transform.clockwise_deg != 0) {
        const VipsAngle angle = transform.clockwise_deg == 90    ? VIPS_ANGLE_D90
                                : transform.clockwise_deg == 180 ? VIPS_ANGLE_D180
                                                                 : VIPS_ANGLE_D270;
        if (vips_rot(image.get(), &out, angle, nullptr) != 0) {
            ThrowVipsStep("rotate image");
        }
        image.reset(out);
    }
    if (transform.then_mirror) {
        if (vips_flip(image.get(), &out, VIPS_DIRECTION_HORIZONTAL, nullptr) != 0) {
            ThrowVipsStep("rotate image");
        }
        image.reset(out);
    }
    return image;
}

std::vector<std::uint8_t> EncodeJpeg(VipsImage* image, float quality) {
    const int q = static_cast<int>(std::clamp(std::lround(quality * 100.0), 1L, 100L));
    void* data = nullptr;
    size_t size = 0;
    if (vips_jpegsave_buffer(image, &data, &size, "Q", q, "strip", TRUE, nullptr) != 0) {
        ThrowVipsStep("encode JPEG");
    }
    const std::unique_ptr<void, GFree> owned(data);
    if (size == 0) {
        throw std::runtime_error("JPEG encoder produced no data");
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> PreparePhoto(const std::string& path, std::uint32_t max_edge_px,
                                       float quality) {
    StartVipsOnce();
    const std::vector<char> bytes = ReadWholeFile(path);
    ImagePtr image = OpenFirstFrame(bytes);

    const int orientation = OrientationOf(image.get());
    const bool swaps = TransformFor(orientation).swaps_edges;
    const std::uint32_t stored_width = static_cast<std::uint32_t>(image->Xsize);
    const std::uint32_t stored_height = static_cast<std::uint32_t>(image->Ysize);
    const std::uint32_t upright_width = swaps ? stored_height : stored_width;
    const std::uint32_t upright_height = swaps ? stored_width : stored_height;
    if (upright_width == 0 || upright_height == 0) {
        throw std::runtime_error("empty image");
    }

    // Colour handling and flattening happen before scaling so that the resampler never
    // mixes transparent pixels' colours into their neighbours.
    image = ToOpaqueRgb8(ToSrgb(std::move(image)));

    // The image is scaled while still stored sideways (rotating a few megapixels less),
    // so the target edges are swapped back for orientations 5 to 8.
    const EdgeSize target = FitLongerEdge({upright_width, upright_height}, max_edge_px);
    if (target.width_px != upright_width || target.height_px != upright_height) {
        const int width = static_cast<int>(swaps ? target.height_px : target.width_px);
        const int height = static_cast<int>(swaps ? target.width_px : target.height_px);
        image = ScaleTo(std::move(image), width, height);
    }

    // Decoding happens here, streamed through the steps above into memory; rotating
    // needs the whole (already small) picture at hand.
    VipsImage* frame = vips_image_copy_memory(image.get());
    if (frame == nullptr) {
        ThrowVipsStep("read image frame");
    }
    image.reset(frame);
    image = Orient(std::move(image), orientation);
    return EncodeJpeg(image.get(), quality);
}

}  // namespace nimbrel
