/*
 * Turns an image file into upright JPEG bytes held in memory. The first frame is decoded and
 * converted to 24-bit pixels, turned by its EXIF orientation, wrapped as a bitmap again, shrunk if
 * its longer edge is over the limit, and encoded into a memory stream. Failed imaging calls become
 * exceptions through one checking helper, and small owner types release the COM objects on each
 * way out.
 */
#include "platform/windows/wic_photo.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <propidl.h>
#include <wincodec.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/linux/photo_geometry.h"
#include "platform/windows/jpeg_exif_orientation.h"
#include "platform/windows/upright_pixels.h"

namespace nimbrel {
namespace {

constexpr HRESULT kNoDecoder = static_cast<HRESULT>(0x88982F50);  // WINCODEC_ERR_COMPONENTNOTFOUND

// Owns one COM reference.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ~ComRef() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    // A copy would release the same reference a second time, so copying is barred.
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    // Hands the bare slot to a call that creates an object. A reference already held is not
    // released first, so use this only on an empty ComRef.
    T** out() { return &pointer_; }
    void** out_void() { return reinterpret_cast<void**>(&pointer_); }

  private:
    T* pointer_ = nullptr;
};

// COM for the calling thread, multithreaded, for the preparation's lifetime.
class ComApartment {
  public:
    ComApartment() {
        const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        initialised_ = SUCCEEDED(result);  // S_FALSE: already so on this thread
    }
    ~ComApartment() {
        // Each successful CoInitializeEx, S_FALSE included, needs one CoUninitialize. After a
        // failure, for instance when the thread already has another apartment model, there is
        // nothing to balance.
        if (initialised_) {
            ::CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool initialised_ = false;
};

// Turns a failed HRESULT into an exception that names the step, such as "open image failed
// (0x80070002)". Success codes other than S_OK pass as well.
void Check(HRESULT result, const char* step) {
    if (FAILED(result)) {
        char text[96];
        std::snprintf(text, sizeof text, "%s failed (0x%08lX)", step,
                      static_cast<unsigned long>(result));
        throw std::runtime_error(text);
    }
}

// The EXIF orientation as the decoder reports it: 1 when it holds a value of
// another type; nothing when it has no metadata reader or neither query gives
// a value in 1..8.
std::optional<int> DecoderOrientation(IWICBitmapFrameDecode* frame) {
    ComRef<IWICMetadataQueryReader> reader;
    if (FAILED(frame->GetMetadataQueryReader(reader.out())) || reader.get() == nullptr) {
        return std::nullopt;
    }
    // A JPEG keeps the EXIF directory inside its APP1 block, while a TIFF has it at the root, so
    // both places are asked. Tag 274 is the orientation.
    for (const wchar_t* query : {L"/app1/ifd/{ushort=274}", L"/ifd/{ushort=274}"}) {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(reader->GetMetadataByName(query, &value))) {
            continue;
        }
        // 0 means no usable value, which sends the loop on to the next query.
        int orientation = 0;
        bool other_type = false;
        if (value.vt == VT_UI2) {
            orientation = value.uiVal;
        } else if (value.vt == VT_UI4) {
            // The range is tested before the cast, so a large unsigned value becomes 0 and cannot
            // wrap to a negative int.
            orientation = value.ulVal <= 8 ? static_cast<int>(value.ulVal) : 0;
        } else {
            other_type = true;
        }
        ::PropVariantClear(&value);
        // Checked only after PropVariantClear, so that whatever the value owns is freed before the
        // return.
        if (other_type) {
            return 1;
        }
        if (orientation >= 1 && orientation <= 8) {
            return orientation;
        }
    }
    return std::nullopt;
}

// The EXIF orientation of a JPEG file read from its head, for decoders that
// keep a JPEG's metadata to themselves; 1 when there is none.
int FileOrientation(const std::wstring& path) {
    constexpr std::size_t kHeadBytes = 128 * 1024;
    std::vector<std::uint8_t> head(kHeadBytes);
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer ends the read in a failed state, but gcount still tells how
    // many bytes arrived. A file that could not be opened leaves the head empty.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return JpegExifOrientation(head).value_or(1);
}

// The frame as upright 24-bit pixels.
Bgr24Image UprightPixels(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                         const std::wstring& path) {
    // The decoder's answer wins, including the 1 it gives for a value of another type. The
    // orientation from the file's head counts only when the decoder gave nothing.
    const int orientation = DecoderOrientation(frame).value_or(FileOrientation(path));
    UINT width = 0;
    UINT height = 0;
    Check(frame->GetSize(&width, &height), "image size");
    if (width == 0 || height == 0) {
        throw std::runtime_error("empty image");
    }
    ComRef<IWICFormatConverter> converter;
    Check(factory->CreateFormatConverter(converter.out()), "create converter");
    // Whatever the file's own pixel format, the converter delivers three bytes per pixel, which is
    // the layout Bgr24Image and ApplyOrientation expect.
    Check(converter->Initialize(frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone,
                                nullptr, 0.0, WICBitmapPaletteTypeCustom),
          "convert pixels");
    Bgr24Image stored;
    stored.width_px = width;
    stored.height_px = height;
    stored.pixels.resize(std::size_t{width} * height * 3);
    // The row stride is exactly width * 3 with no padding: a row of 5 pixels takes 15 bytes, not
    // 16.
    Check(converter->CopyPixels(nullptr, width * 3, static_cast<UINT>(stored.pixels.size()),
                                stored.pixels.data()),
          "convert pixels");
    if (orientation == 1) {
        return stored;
    }
    return ApplyOrientation(stored, TransformFor(orientation));
}

// Encodes the source into a growing memory stream and copies the result out. The size must match
// that of the source, and the quality is passed as an encoder option.
std::vector<std::uint8_t> EncodeJpeg(IWICImagingFactory* factory, IWICBitmapSource* source,
                                     EdgeSize size, float quality) {
    ComRef<IStream> stream;
    // TRUE makes the stream free its memory block when its last reference is released.
    Check(::CreateStreamOnHGlobal(nullptr, TRUE, stream.out()), "create memory stream");
    ComRef<IWICBitmapEncoder> encoder;
    Check(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.out()), "JPEG encoder");
    Check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "init encoder");
    ComRef<IWICBitmapFrameEncode> frame;
    ComRef<IPropertyBag2> properties;
    Check(encoder->CreateNewFrame(frame.out(), properties.out()), "new JPEG frame");
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    ::VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = quality;
    // The option has to be in the property bag before the frame is initialised from it; written
    // later, it would have no effect on the frame.
    Check(properties->Write(1, &option, &value), "set JPEG quality");
    Check(frame->Initialize(properties.get()), "init JPEG frame");
    Check(frame->SetSize(size.width_px, size.height_px), "set JPEG size");
    // SetPixelFormat may replace this value with the nearest format the encoder supports, so it
    // needs a variable of its own.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    Check(frame->SetPixelFormat(&format), "set JPEG pixel format");
    Check(frame->WriteSource(source, nullptr), "encode JPEG");
    // The frame is committed before the encoder that contains it; only after both is the JPEG in
    // the stream complete.
    Check(frame->Commit(), "commit JPEG frame");
    Check(encoder->Commit(), "commit JPEG");

    STATSTG status{};
    Check(stream->Stat(&status, STATFLAG_NONAME), "stream size");
    std::vector<std::uint8_t> jpeg(static_cast<std::size_t>(status.cbSize.QuadPart));
    LARGE_INTEGER start{};
    // Encoding leaves the stream position behind the written data, so reading without the rewind
    // would not start at the first byte.
    Check(stream->Seek(start, STREAM_SEEK_SET, nullptr), "rewind stream");
    ULONG read = 0;
    Check(stream->Read(jpeg.data(), static_cast<ULONG>(jpeg.size()), &read), "read JPEG");
    jpeg.resize(read);
    if (jpeg.empty()) {
        throw std::runtime_error("JPEG encoder produced no data");
    }
    return jpeg;
}

}  // namespace

// The orientation is applied to the pixels here rather than with the imaging
// component's flip-rotator, which not every implementation of it can rotate;
// where the decoder shows no metadata, a JPEG's EXIF block is read directly.
std::vector<std::uint8_t> PrepareWicPhoto(const std::wstring& path, std::uint32_t max_edge_px,
                                          float quality) {
    // Declared first and so destroyed last: the COM references below must be released before COM
    // is shut down for this thread.
    const ComApartment apartment;
    ComRef<IWICImagingFactory> factory;
    Check(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWICImagingFactory, factory.out_void()),
          "WIC factory");
    ComRef<IWICBitmapDecoder> decoder;
    const HRESULT opened = factory->CreateDecoderFromFilename(
        path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.out());
    if (opened == kNoDecoder) {
        throw std::runtime_error("unsupported image format (HEIC needs the HEIF extension)");
    }
    Check(opened, "open image");
    ComRef<IWICBitmapFrameDecode> frame;
    Check(decoder->GetFrame(0, frame.out()), "read image frame");

    Bgr24Image upright = UprightPixels(factory.get(), frame.get(), path);
    ComRef<IWICBitmap> bitmap;
    Check(factory->CreateBitmapFromMemory(upright.width_px, upright.height_px,
                                          GUID_WICPixelFormat24bppBGR, upright.width_px * 3,
                                          static_cast<UINT>(upright.pixels.size()),
                                          upright.pixels.data(), bitmap.out()),
          "convert pixels");
    const EdgeSize upright_size{upright.width_px, upright.height_px};
    // Fitting works on the upright size, since a quarter turn has already swapped the edges and
    // the encoder needs them in that order.
    const EdgeSize final_size = FitLongerEdge(upright_size, max_edge_px);
    // A picture that already fits is encoded directly, without being resampled.
    if (final_size == upright_size) {
        return EncodeJpeg(factory.get(), bitmap.get(), final_size, quality);
    }
    ComRef<IWICBitmapScaler> scaler;
    Check(factory->CreateBitmapScaler(scaler.out()), "create scaler");
    // The scaler pulls its pixels from the bitmap only while the encoder writes, so the bitmap
    // must stay alive until EncodeJpeg returns.
    Check(scaler->Initialize(bitmap.get(), final_size.width_px, final_size.height_px,
                             WICBitmapInterpolationModeFant),
          "scale image");
    return EncodeJpeg(factory.get(), scaler.get(), final_size, quality);
}

}  // namespace nimbrel
