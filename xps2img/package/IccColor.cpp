#include "package/IccColor.h"

#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace xps2img {

namespace {

// LittleCMS reports through a global handler; its messages would go to no
// one, and the caller words its own.
void silence(cmsContext, cmsUInt32Number, const char*) {}

// The intent the profile's header asks for. Only the low 16 bits of that
// field count; a value that is none of the four intents reads as perceptual.
cmsUInt32Number intentOf(cmsHPROFILE profile)
{
    const cmsUInt32Number wanted = cmsGetHeaderRenderingIntent(profile) & 0xFFFF;
    return wanted <= INTENT_ABSOLUTE_COLORIMETRIC ? wanted : INTENT_PERCEPTUAL;
}

} // namespace

std::unique_ptr<IccTransform> IccTransform::open(std::string_view bytes, std::string& error)
{
    return create(bytes, 2, false, error);
}

std::unique_ptr<IccTransform> IccTransform::openForImage(std::string_view bytes, bool alpha,
                                                         std::string& error)
{
    return create(bytes, 1, alpha, error);
}

std::unique_ptr<IccTransform> IccTransform::create(std::string_view bytes, int sampleBytes,
                                                   bool alpha, std::string& error)
{
    static const bool quiet = (cmsSetLogErrorHandler(silence), true);
    (void)quiet;
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (!profile) {
        error = "not an ICC profile LittleCMS can read";
        return nullptr;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    const int channels = static_cast<int>(cmsChannelsOf(space));
    if (space == cmsSigLabData || space == cmsSigXYZData || channels < 1 || channels > 15) {
        cmsCloseProfile(profile);
        error = "the profile is not of device colours";
        return nullptr;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsUInt32Number input =
        COLORSPACE_SH(static_cast<cmsUInt32Number>(_cmsLCMScolorSpace(space))) |
        CHANNELS_SH(static_cast<cmsUInt32Number>(channels)) |
        BYTES_SH(static_cast<cmsUInt32Number>(sampleBytes)) | EXTRA_SH(alpha ? 1u : 0u);
    const cmsUInt32Number flags =
        cmsFLAGS_BLACKPOINTCOMPENSATION | (alpha ? cmsFLAGS_COPY_ALPHA : 0u);
    cmsHTRANSFORM transform = cmsCreateTransform(
        profile, input, srgb, alpha ? TYPE_RGBA_8 : TYPE_RGB_8, intentOf(profile), flags);
    cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    if (!transform) {
        error = "LittleCMS cannot convert the profile's colours to sRGB";
        return nullptr;
    }
    std::unique_ptr<IccTransform> result(new IccTransform);
    result->m_transform = transform;
    result->m_channels = channels;
    result->m_space = space == cmsSigGrayData   ? Space::Gray
                      : space == cmsSigRgbData  ? Space::Rgb
                      : space == cmsSigCmykData ? Space::Cmyk
                                                : Space::Other;
    result->m_image = sampleBytes == 1;
    result->m_alpha = alpha;
    return result;
}

IccTransform::~IccTransform()
{
    cmsDeleteTransform(m_transform);
}

void IccTransform::toSrgb(const std::uint16_t* in, unsigned char* rgb, std::size_t count) const
{
    cmsDoTransform(m_transform, in, rgb, static_cast<cmsUInt32Number>(count));
}

void IccTransform::toSrgb(const unsigned char* in, unsigned char* out, std::size_t count) const
{
    cmsDoTransform(m_transform, in, out, static_cast<cmsUInt32Number>(count));
}

bool IccTransform::fitsImageOf(int colorants) const
{
    return (colorants == 1 && m_space == Space::Gray) ||
           (colorants == 3 && m_space == Space::Rgb) || (colorants == 4 && m_space == Space::Cmyk);
}

bool IccTransform::keepsSrgb() const
{
    if (!m_image || (m_space != Space::Gray && m_space != Space::Rgb))
        return false;
    // Every grey level, or a lattice of 16 levels a channel of RGB.
    const int stride = m_channels + (m_alpha ? 1 : 0);
    std::vector<unsigned char> in;
    std::vector<unsigned char> want;
    const auto add = [&](int red, int green, int blue) {
        for (int value : {red, green, blue}) {
            want.push_back(static_cast<unsigned char>(value));
            if (m_space == Space::Rgb)
                in.push_back(static_cast<unsigned char>(value));
        }
        if (m_space == Space::Gray)
            in.push_back(static_cast<unsigned char>(red));
        if (m_alpha)
            in.push_back(255);
    };
    if (m_space == Space::Gray) {
        for (int level = 0; level < 256; ++level)
            add(level, level, level);
    } else {
        for (int red = 0; red < 256; red += 17)
            for (int green = 0; green < 256; green += 17)
                for (int blue = 0; blue < 256; blue += 17)
                    add(red, green, blue);
    }
    const size_t count = in.size() / static_cast<size_t>(stride);
    const size_t outStride = m_alpha ? 4 : 3;
    std::vector<unsigned char> out(count * outStride);
    toSrgb(in.data(), out.data(), count);
    for (size_t i = 0; i < count; ++i)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(static_cast<int>(out[i * outStride + c]) -
                         static_cast<int>(want[i * 3 + c])) > 1)
                return false;
    return true;
}

unsigned char linearToSrgb(double linear)
{
    if (!(linear > 0.0))
        return 0;
    if (linear >= 1.0)
        return 255;
    const double encoded =
        linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<unsigned char>(std::lround(encoded * 255.0));
}

} // namespace xps2img
