#pragma once

#include <mupdf/fitz.h>

#include <string>
#include <string_view>

namespace xps2img {

// An image MuPDF draws (JPEG, PNG, TIFF) as PNG bytes with its colours
// through profile to sRGB, alpha kept: MuPDF's Debian build has no colour
// management and would draw the samples as if they were sRGB. Decoded as
// MuPDF decodes it for drawing, on ctx. Returns false with the reason in
// message when the image cannot be decoded, is too large, or the profile
// cannot be used or is not of the image's colours.
bool imageThroughProfile(fz_context* ctx, std::string_view image, std::string_view profile,
                         std::string& png, std::string& message);

} // namespace xps2img
