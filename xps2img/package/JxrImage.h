#pragma once

#include <string>
#include <string_view>

namespace xps2img {

// Whether an image resource is HD Photo / JPEG XR: by its name's extension
// (.wdp, .jxr, .hdp), its content type (image/vnd.ms-photo) or its first
// bytes. MuPDF 1.21 from Debian recognises these images but has no codec for
// them and draws nothing, so they are decoded as the pages draw them
// (JxrOnDraw.h).
bool isJxrName(std::string_view partName);
bool isJxrContentType(std::string_view contentType);
bool looksLikeJxr(std::string_view bytes);

// Decodes a JPEG XR image (JxrDecode.h) and returns it as PNG bytes, which
// any PNG reader takes as it is. Returns false with the reason in message when the image cannot be
// decoded; on success message holds a warning, if any (a profile that cannot
// be used).
bool jxrToPng(std::string_view jxr, std::string& png, std::string& message);

// PNG bytes of 8-bit pixels, rows packed: channels 1 (grey), 3 (RGB) or 4 (RGBA).
std::string encodePng(const unsigned char* pixels, int width, int height, int channels);

} // namespace xps2img
