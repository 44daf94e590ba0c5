#include "package/CmykJpeg.h"

#include "package/IccColor.h"
#include "package/ImageProfiles.h"
#include "package/JxrImage.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <turbojpeg.h>

namespace xps2img {

namespace {

struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor()
    {
        if (handle)
            tjDestroy(handle);
    }
};

} // namespace

bool isCmykJpegWithProfile(std::string_view jpeg)
{
    const JpegHeader header = readJpegHeader(jpeg);
    return header.components == 4 && header.iccChunks > 0;
}

bool cmykJpegToPng(std::string_view jpeg, std::string& png, std::string& message)
{
    const JpegHeader header = readJpegHeader(jpeg);
    const std::string profile = joinedProfile(header);
    std::unique_ptr<IccTransform> transform;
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
        static_cast<size_t>(width) * static_cast<size_t>(height) > kMaxConvertedPixels) {
        message = "the image cannot be read";
        return false;
    }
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
        samples[i] = static_cast<std::uint16_t>(value * 257);
    }
    std::vector<unsigned char> rgb(pixels * 3);
    transform->toSrgb(samples.data(), rgb.data(), pixels);
    png = encodePng(rgb.data(), width, height, 3);
    return true;
}

} // namespace xps2img
