#pragma once

#include <string>
#include <string_view>

namespace xps2img {

// Whether a JPEG image is CMYK with an embedded ICC profile: only its markers
// before the scan are read.
bool isCmykJpegWithProfile(std::string_view jpeg);

// Such an image as PNG bytes, its colours through its own profile to sRGB
// (MuPDF's Debian build would convert them without it). Returns false with
// the reason in message when it cannot be decoded or the profile not used.
bool cmykJpegToPng(std::string_view jpeg, std::string& png, std::string& message);

} // namespace xps2img
