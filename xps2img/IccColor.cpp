/*
 * Builds a LittleCMS transform from the bytes of an ICC profile to 8-bit sRGB and applies it to
 * runs of pixels with 16-bit channels. open() refuses what it cannot use by returning null with
 * the reason in error. Both profiles are closed before it returns, as the finished transform does
 * not need them.
 */
#include "IccColor.h"

#include <lcms2.h>

namespace xps2img {

namespace {

// LittleCMS reports through a global handler; its messages would go to no
// one, and the caller words its own.
void silence(cmsContext, cmsUInt32Number, const char*) {}

// Saturation and absolute colorimetric are honoured if the profile supports them as input;
// perceptual and anything else become relative colorimetric.
cmsUInt32Number intentOf(cmsHPROFILE profile)
{
    const cmsUInt32Number wanted = cmsGetHeaderRenderingIntent(profile);
    if ((wanted == INTENT_SATURATION || wanted == INTENT_ABSOLUTE_COLORIMETRIC) &&
        cmsIsIntentSupported(profile, wanted, LCMS_USED_AS_INPUT))
        return wanted;
    return INTENT_RELATIVE_COLORIMETRIC;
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
    // Lab and XYZ are not device colours. The channel count goes into a four-bit field of the
    // pixel format below, so 15 is the most it can hold.
    if (space == cmsSigLabData || space == cmsSigXYZData || channels < 1 || channels > 15) {
        cmsCloseProfile(profile);
        error = "the profile is not of device colours";
        return nullptr;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsUInt32Number input =
        COLORSPACE_SH(static_cast<cmsUInt32Number>(_cmsLCMScolorSpace(space))) |
        CHANNELS_SH(static_cast<cmsUInt32Number>(channels)) | BYTES_SH(2);
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, input, srgb, TYPE_RGB_8, intentOf(profile), 0);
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
    // count is in pixels: 100 CMYK pixels read 400 16-bit values and write 300 bytes.
    cmsDoTransform(m_transform, in, rgb, static_cast<cmsUInt32Number>(count));
}

} // namespace xps2img
