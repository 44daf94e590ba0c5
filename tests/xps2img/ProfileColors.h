#pragma once

#include <QByteArray>
#include <QColor>
#include <QFile>

#include <lcms2.h>

// A CMYK profile from a Debian package (Ghostscript's, in libgs-common), and
// what LittleCMS itself makes of a colour in it: the expected values of the
// colour tests, worked out rather than written down.
namespace xpstest {

inline const char* cmykProfilePath()
{
    return "/usr/share/color/icc/ghostscript/default_cmyk.icc";
}

inline QByteArray cmykProfile()
{
    QFile file(QString::fromLatin1(cmykProfilePath()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// C, M, Y, K from 0 to 1, relative colorimetric.
inline QColor cmykToSrgb(double c, double m, double y, double k)
{
    const QByteArray bytes = cmykProfile();
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(cmyk, TYPE_CMYK_DBL, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    const double in[4] = {c * 100, m * 100, y * 100, k * 100}; // LittleCMS's doubles are percent
    unsigned char rgb[3] = {};
    cmsDoTransform(transform, in, rgb, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);
    return QColor(rgb[0], rgb[1], rgb[2]);
}

} // namespace xpstest
