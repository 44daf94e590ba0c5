#pragma once

#include <string>
#include <string_view>

namespace xps2img {

// Whether bytes are an HD Photo / JPEG XR image, by its first bytes. MuPDF
// 1.21 from Debian recognises these images but has no codec for them and
// draws nothing, so they are decoded as the pages draw them (JxrOnDraw.h).
bool looksLikeJxr(std::string_view bytes);

// PNG bytes of 8-bit pixels, rows packed: channels 1 (grey), 3 (RGB) or 4 (RGBA).
std::string encodePng(const unsigned char* pixels, int width, int height, int channels);

} // namespace xps2img
