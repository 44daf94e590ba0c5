#pragma once

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QTest>

#include <cmath>

// A CMYK profile from a Debian package (Ghostscript's, in libgs-common), and
// what LittleCMS's own calculator makes of colours in it: the expected values
// of the colour tests, written down rather than worked out by the code under
// test.
namespace xpstest {

// The rendering intent a profile's header names: Ghostscript's profile names
// perceptual; its copy with relative colorimetric in the header is otherwise
// the same bytes.
enum class HeaderIntent { Perceptual, Relative };

inline const char* cmykProfilePath()
{
    return "/usr/share/color/icc/ghostscript/default_cmyk.icc";
}

// Empty when the profile is not installed.
inline QByteArray cmykProfile(HeaderIntent intent = HeaderIntent::Perceptual)
{
    QFile file(QString::fromLatin1(cmykProfilePath()));
    QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The header's intent is the big-endian number at bytes 64 to 67.
    if (intent == HeaderIntent::Relative && bytes.size() > 68)
        bytes[67] = 1;
    return bytes;
}

// One ink mix, C, M, Y, K in percent, and its sRGB through each intent.
struct ProfileColor {
    double c, m, y, k;
    int perceptual[3];
    int relative[3];
};

/* Made on Debian 12 (LittleCMS 2.14) with

     printf '%s\n' "100 0 0 0" "0 100 0 0" "0 0 100 0" "0 0 0 100" "100 100 100 0" \
         "100 100 100 100" "0 0 0 0" "30 60 10 20" "20 40 60 10" \
         "30.196078 60 10.196078 20" "50.196078 50.196078 50.196078 0" |
     transicc -n -s -q -b -t0 -i/usr/share/color/icc/ghostscript/default_cmyk.icc '-o*sRGB'

   for the perceptual column, and the same with -t1 for the relative one
   (transicc takes the intent from -t, not from the header; -b is black point
   compensation, -s clips to the gamut, -q rounds). The last two rows are the
   bytes 77,153,26,51 and 128,128,128,0 of 8-bit images, in percent. */
inline constexpr ProfileColor kProfileColors[] = {
    {100, 0, 0, 0, {0, 175, 239}, {0, 174, 239}},
    {0, 100, 0, 0, {236, 20, 141}, {236, 0, 140}},
    {0, 0, 100, 0, {255, 242, 0}, {255, 242, 0}},
    {0, 0, 0, 100, {44, 41, 42}, {35, 31, 32}},
    {100, 100, 100, 0, {60, 60, 63}, {54, 54, 57}},
    {100, 100, 100, 100, {3, 0, 0}, {0, 0, 0}},
    {0, 0, 0, 0, {255, 255, 255}, {255, 255, 255}},
    {30, 60, 10, 20, {152, 104, 141}, {151, 102, 140}},
    {20, 40, 60, 10, {188, 145, 107}, {187, 143, 105}},
    {30.196078, 60, 10.196078, 20, {152, 104, 141}, {150, 102, 140}},
    {50.196078, 50.196078, 50.196078, 0, {144, 130, 126}, {143, 128, 124}},
};

// C, M, Y, K from 0 to 1, as the table has them. A mix the table does not
// hold fails the test that asks for it.
inline QColor cmykToSrgb(double c, double m, double y, double k,
                         HeaderIntent intent = HeaderIntent::Perceptual)
{
    const auto same = [](double fraction, double percent) {
        return std::abs(fraction * 100 - percent) < 1e-3;
    };
    for (const ProfileColor& row : kProfileColors)
        if (same(c, row.c) && same(m, row.m) && same(y, row.y) && same(k, row.k)) {
            const int* rgb = intent == HeaderIntent::Perceptual ? row.perceptual : row.relative;
            return QColor(rgb[0], rgb[1], rgb[2]);
        }
    QTest::qFail(
        qPrintable(
            QStringLiteral("no transicc row for CMYK %1,%2,%3,%4").arg(c).arg(m).arg(y).arg(k)),
        __FILE__, __LINE__);
    return QColor();
}

inline bool near(QColor got, QColor want, int tolerance)
{
    return qAbs(got.red() - want.red()) <= tolerance &&
           qAbs(got.green() - want.green()) <= tolerance &&
           qAbs(got.blue() - want.blue()) <= tolerance;
}

inline QString describe(QColor got, QColor want)
{
    return QStringLiteral("got (%1,%2,%3), want (%4,%5,%6)")
        .arg(got.red())
        .arg(got.green())
        .arg(got.blue())
        .arg(want.red())
        .arg(want.green())
        .arg(want.blue());
}

} // namespace xpstest
