#include "package/IccColor.h"

#include <lcms2.h>

#include <cmath>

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
        CHANNELS_SH(static_cast<cmsUInt32Number>(channels)) | BYTES_SH(2);
    cmsHTRANSFORM transform = cmsCreateTransform(
        profile, input, srgb, TYPE_RGB_8, intentOf(profile), cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    if (!transform) {
        error = "LittleCMS cannot convert the profile's colours to sRGB";
        return nullptr;
    }
    std::unique_ptr<IccTransform> result(new IccTransform);
    result->m_transform = transform;
    result->m_channels = channels;
    result->m_cmyk = space == cmsSigCmykData;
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
