#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

// The colour profiles images carry: JPEG's APP2 "ICC_PROFILE" segments,
// PNG's iCCP chunk, TIFF's tag 34675. Only the bytes before the image data
// are read (for TIFF, its first directory wherever it lies), so that an image
// without a profile is neither decoded nor read whole.
namespace xps2img {

// The largest image whose colours are converted here: its samples take up
// to 15 bytes a pixel on the way.
constexpr size_t kMaxConvertedPixels = size_t{1} << 26;

// What the markers of a JPEG image before its first scan say.
struct JpegHeader {
    int components = 0;
    bool adobe = false;                  // Adobe's APP14: its CMYK is stored inverted
    std::map<int, std::string_view> icc; // APP2 "ICC_PROFILE" chunks by sequence number
    int iccChunks = 0;
    bool complete = false; // the first scan was reached within the bytes read
};

// The markers of jpeg (its first bytes, or all of them).
JpegHeader readJpegHeader(std::string_view jpeg);
// The header's profile chunks joined in order; empty when one is missing.
std::string joinedProfile(const JpegHeader& header);

struct ImageProfile {
    enum class Found {
        None,       // the image says it has no profile (or is no image of these kinds)
        Profile,    // bytes holds it
        NeedMore,   // the bytes read end before the image data: read the image whole
        Unreadable, // it has one that cannot be read: why says why
    };
    Found found = Found::None;
    std::string bytes;
    std::string why;
};

// The profile of a JPEG, PNG or TIFF image from its first bytes, head; whole
// when head is the whole image. A profile is at most maxProfile bytes (a
// larger one is Unreadable).
ImageProfile findImageProfile(std::string_view head, bool whole, size_t maxProfile);

} // namespace xps2img
