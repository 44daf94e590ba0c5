#pragma once

#include <cstddef>

#include <JXRGlue.h>
// jxrlib defines these as macros, which would replace std::min and std::max.
#undef min
#undef max

// The pixel formats a JPEG XR image on an XPS page may use, and how a pixel of
// each is read (JxrDecode.h decodes the images).
namespace xps2img {

// How the samples of one pixel format are stored.
enum class JxrSample {
    U8,      // 0..255, sRGB
    U16,     // 0..65535, sRGB
    Fixed16, // signed 2.13 fixed point, linear light
    Fixed32, // signed 7.24 fixed point, linear light
    Half,    // IEEE half, linear light
    Float,   // IEEE single, linear light
    Bits1,   // one bit a pixel, black and white
    Rgb555,
    Rgb565,
    Rgb101010,
    Rgbe, // shared exponent, linear light
};

enum class JxrModel { Grey, Rgb, Bgr, Cmyk };

struct JxrFormat {
    const GUID* guid;
    JxrModel model;
    JxrSample sample;
    int stored; // samples stored a pixel, padding included
    bool alpha; // the sample after the colour ones
    bool premultiplied;
};

// The format of a pixel format GUID; nothing for one a page cannot use.
const JxrFormat* findFormat(const GUID& guid);

// The bytes a pixel is stored in; 0 for one bit a pixel, whose rows are
// (width + 7) / 8 bytes.
size_t bytesPerPixel(const JxrFormat& format);

// The colour samples of a pixel: 1 grey, 3 RGB or BGR, 4 CMYK.
int colourCount(JxrModel model);

// Pixel x of a row as values from 0 to 1 in RGB, grey or CMYK order, alpha in
// value[4] (left alone when the format has none), and whether the colour
// values are linear light. blackIsOne: a one-bit image stores black as 1.
void readPixel(const JxrFormat& format, bool blackIsOne, const unsigned char* row, size_t x,
               float value[5], bool& linear);

// A value from 0 to 1 as a byte, out-of-range values clamped.
unsigned char unitToByte(float value);

} // namespace xps2img
