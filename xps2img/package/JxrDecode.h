#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xps2img {

// A decoded JPEG XR image as 8-bit samples, rows packed.
struct JxrPixels {
    int width = 0;
    int height = 0;
    int channels = 0; // 1 grey, 3 RGB or 4 RGBA (straight alpha)
    std::vector<unsigned char> samples;
};

// Decodes a JPEG XR image through jxrlib, bytes that looksLikeJxr accepts
// (JxrImage.h). Every pixel format an image may use comes out as 8 bits a
// channel: grey stays grey, alpha is kept, 16-bit, fixed-point, half and float
// samples (the latter linear light) are converted to sRGB, CMYK goes through
// the image's own ICC profile when it has one. Returns false with the reason
// in message when the image cannot be decoded; on success message holds a
// warning, if any (a profile that cannot be used). Throws std::bad_alloc when
// jxrlib runs out of memory.
bool decodeJxrPixels(std::string_view jxr, JxrPixels& pixels, std::string& message);

} // namespace xps2img
