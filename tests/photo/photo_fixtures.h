#pragma once

#include <vips/vips8>

#include <string>
#include <vector>

#include "../support/thread_sanitizer.h"

namespace nimbrel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
// Creating one also starts libvips for the test's own image making.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

  private:
    std::string root_;
};

vips::VImage Solid(int width, int height, const std::vector<double>& rgb);
// Mid-grey with a red block covering the top-left fifth of each edge.
vips::VImage MarkedImage(int width, int height);
// Random-looking RGB pixels that JPEG cannot compress well.
vips::VImage Noise(int width, int height);

// Saves a JPEG with an EXIF block holding only the orientation tag, any 16-bit value
// (no EXIF block when `orientation` is negative).
void SaveJpeg(const vips::VImage& image, const std::string& path, int orientation);
// Saves in the format named by the path's extension (webp, bmp, heic, tif); false
// when this machine cannot write it.
bool SaveInFormat(const vips::VImage& image, const std::string& path);

// True when this libvips has the named operation (a loader or saver, e.g. "gifsave").
bool HasOperation(const char* name);

}  // namespace nimbrel::testing
