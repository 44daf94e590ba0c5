#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

// JPEG XR test images, encoded at run time by jxrlib's own encoder (JxrEncApp,
// Debian's libjxr-tools) from small uncompressed images written here.
namespace xpstest {

// One pixel's samples, in the source file's order and range (bytes, 16-bit
// words or floats, as the source format says).
using Samples = QVector<double>;

enum class Source {
    Grey8,      // PGM, 8 bits
    Grey16,     // PGM, 16 bits
    Rgb8,       // PPM, 8 bits
    Rgb16,      // PPM, 16 bits
    Rgba8,      // TIFF, straight alpha
    RgbaFloat,  // TIFF, 32-bit float samples, straight alpha
    RgbaHalf,   // TIFF, 16-bit float samples, straight alpha
    RgbFixed16, // TIFF, signed 2.13 fixed point
};

struct JxrImage {
    Source source;
    int encoderFormat; // JxrEncApp's -c number
    int width;
    int height;
    QList<Samples> pixels; // row by row
};

// The encoded image, or an empty array with the reason in error.
QByteArray encodeJxr(const JxrImage& image, QString& error);

// A 32bppCMYK image (JxrEncApp reads no CMYK source), encoded losslessly with
// jxrlib's own encoder, with profile as its colour context when not empty.
// cmyk: four bytes a pixel, 0 = no ink.
QByteArray encodeCmykJxr(int width, int height, const QByteArray& cmyk, const QByteArray& profile,
                         QString& error);

} // namespace xpstest
