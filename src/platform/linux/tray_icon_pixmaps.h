#pragma once
// The tray image as StatusNotifierItem hosts take it: pixmaps of a few sizes,
// 32-bit ARGB in network byte order, from which the host picks the one that
// fits its panel.

#include <cstdint>
#include <vector>

#include "core/result.h"

namespace corvamote::platform::linux {

struct IconPixmap {
  int32_t width = 0;
  int32_t height = 0;
  // width × height pixels, each A, R, G, B.
  std::vector<uint8_t> argb;
};

// Decodes each PNG image into one pixmap of the image's own size and alpha,
// unscaled. No images give no pixmaps; bytes that are not a PNG image give an
// error.
Result<std::vector<IconPixmap>> icon_pixmaps_from_pngs(const std::vector<std::vector<unsigned char>>& pngs);

}  // namespace corvamote::platform::linux