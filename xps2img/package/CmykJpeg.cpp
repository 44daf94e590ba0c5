/*
 * Converts a CMYK JPEG to an sRGB PNG through the ICC profile embedded in the image. A walk over
 * the marker segments collects the component count, the Adobe flag and the profile's chunks; the
 * support test needs nothing more. For a conversion the chunks are joined and opened as a
 * transform before any pixel is decoded, so an unusable profile costs no decoding. TurboJPEG then
 * yields 8-bit CMYK, which is inverted where the Adobe marker was seen, widened to 16 bits and
 * passed through the transform to the PNG encoder.
 */
#include "package/CmykJpeg.h"

#include "package/IccColor.h"
#include "package/JxrImage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <turbojpeg.h>

namespace xps2img {

namespace {

// What the markers before the first scan say.
struct Header {
    int components = 0;
    bool adobe = false;                  // Adobe's APP14: its CMYK is stored inverted
    // The values are views into the caller's JPEG bytes, so a Header must not outlive them.
    std::map<int, std::string_view> icc; // APP2 "ICC_PROFILE" chunks by sequence number
    int iccChunks = 0;
};

Header readHeader(std::string_view jpeg)
{
    Header header;
    const auto byte = [&jpeg](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return header;
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (byte(at) != 0xFF)
            break;
        const unsigned marker = byte(at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // Big-endian, and it counts its own two bytes but not the marker: 16 leaves a body of 14,
        // and the next marker stands 18 bytes on. Below 2, the subtraction for the body would wrap
        // around.
        const size_t length = static_cast<size_t>(byte(at + 2)) << 8 | byte(at + 3);
        if (length < 2 || at + 2 + length > jpeg.size() || marker == 0xDA) // start of scan
            break;
        const std::string_view body = jpeg.substr(at + 4, length - 2);
        // Twelve bytes of identifier with its NUL, then the sequence number and the chunk count,
        // so only a body above 14 bytes holds profile data.
        if (marker == 0xE2 && body.size() > 14 &&
            body.substr(0, 12) == std::string_view("ICC_PROFILE\0", 12)) {
            header.icc[static_cast<unsigned char>(body[12])] = body.substr(14);
            header.iccChunks = static_cast<unsigned char>(body[13]);
        } else if (marker == 0xEE && body.substr(0, 5) == "Adobe") {
            header.adobe = true;
        } else if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                    marker != 0xCC) &&
                   body.size() >= 6) {
            // A frame header has one byte of precision and two each of height and width, which
            // puts the component count at offset 5.
            header.components = static_cast<unsigned char>(body[5]);
        }
        at += 2 + length;
    }
    return header;
}

// The profile's chunks joined in order; empty when one is missing.
std::string joinProfile(const Header& header)
{
    std::string profile;
    for (int chunk = 1; chunk <= header.iccChunks; ++chunk) {
        const auto found = header.icc.find(chunk);
        if (found == header.icc.end())
            return {};
        profile.append(found->second);
    }
    return profile;
}

struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor()
    {
        if (handle)
            tjDestroy(handle);
    }
};

// The largest image converted: its samples take 15 bytes a pixel here.
constexpr size_t kMaxPixels = size_t{1} << 26;

} // namespace

bool isCmykJpegWithProfile(std::string_view jpeg)
{
    const Header header = readHeader(jpeg);
    return header.components == 4 && header.iccChunks > 0;
}

bool cmykJpegToPng(std::string_view jpeg, std::string& png, std::string& message)
{
    const Header header = readHeader(jpeg);
    const std::string profile = joinProfile(header);
    std::unique_ptr<IccTransform> transform;
    // Stays as the reason when joinProfile returns nothing, since open is not called then.
    std::string why = "a piece of it is missing";
    if (!profile.empty())
        transform = IccTransform::open(profile, why);
    if (!transform || !transform->isCmyk()) {
        message = "its colour profile cannot be used (" +
                  (transform ? std::string("it is not a CMYK profile") : why) +
                  "); its colours are converted without it";
        return false;
    }
    Decompressor decompressor;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (!decompressor.handle ||
        tjDecompressHeader3(decompressor.handle, data, size, &width, &height, &subsampling,
                            &colorspace) != 0 ||
        width <= 0 || height <= 0 ||
        static_cast<size_t>(width) * static_cast<size_t>(height) > kMaxPixels) {
        message = "the image cannot be read";
        return false;
    }
    // These 4 bytes, 8 for the 16-bit samples and 3 for RGB make the 15 a pixel: about 1 GB at
    // kMaxPixels.
    std::vector<unsigned char> cmyk(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (tjDecompress2(decompressor.handle, data, size, cmyk.data(), width, 0, height, TJPF_CMYK,
                      0) != 0) {
        message =
            std::string("the image cannot be decoded: ") + tjGetErrorStr2(decompressor.handle);
        return false;
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<std::uint16_t> samples(pixels * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        const unsigned value = header.adobe ? 255u - cmyk[i] : cmyk[i];
        // 255 * 257 is 65535, so the 8-bit range fills the 16-bit one exactly; with the Adobe
        // marker a stored 0 becomes 65535.
        samples[i] = static_cast<std::uint16_t>(value * 257);
    }
    std::vector<unsigned char> rgb(pixels * 3);
    transform->toSrgb(samples.data(), rgb.data(), pixels);
    png = encodePng(rgb.data(), width, height, 3);
    return true;
}

} // namespace xps2img
