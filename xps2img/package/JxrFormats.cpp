// The pixel formats of JPEG XR images a page may use: the table that says how
// each stores its samples, and the reading of one pixel of each as values from
// 0 to 1. The table and the conversions that read it are one subject, side by
// side.
#include "package/JxrFormats.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace xps2img {

namespace {

// One row a format: GUID, model, sample, samples stored, alpha, premultiplied. The stored count
// includes a padding sample: 32bppRGB has 4 with alpha false, so readPixel moves on 4 bytes a
// pixel and does not read the fourth. The one-bit and packed rows carry 1 there, which
// bytesPerPixel does not use.
const std::array kFormats = {
    JxrFormat{&GUID_PKPixelFormatBlackWhite, JxrModel::Grey, JxrSample::Bits1, 1, false, false},
    JxrFormat{&GUID_PKPixelFormat8bppGray, JxrModel::Grey, JxrSample::U8, 1, false, false},
    JxrFormat{&GUID_PKPixelFormat16bppGray, JxrModel::Grey, JxrSample::U16, 1, false, false},
    JxrFormat{&GUID_PKPixelFormat16bppGrayFixedPoint, JxrModel::Grey, JxrSample::Fixed16, 1, false,
              false},
    JxrFormat{&GUID_PKPixelFormat16bppGrayHalf, JxrModel::Grey, JxrSample::Half, 1, false, false},
    JxrFormat{&GUID_PKPixelFormat32bppGrayFixedPoint, JxrModel::Grey, JxrSample::Fixed32, 1, false,
              false},
    JxrFormat{&GUID_PKPixelFormat32bppGrayFloat, JxrModel::Grey, JxrSample::Float, 1, false, false},
    JxrFormat{&GUID_PKPixelFormat24bppRGB, JxrModel::Rgb, JxrSample::U8, 3, false, false},
    JxrFormat{&GUID_PKPixelFormat24bppBGR, JxrModel::Bgr, JxrSample::U8, 3, false, false},
    JxrFormat{&GUID_PKPixelFormat32bppRGB, JxrModel::Rgb, JxrSample::U8, 4, false, false},
    JxrFormat{&GUID_PKPixelFormat32bppBGR, JxrModel::Bgr, JxrSample::U8, 4, false, false},
    JxrFormat{&GUID_PKPixelFormat32bppRGBA, JxrModel::Rgb, JxrSample::U8, 4, true, false},
    JxrFormat{&GUID_PKPixelFormat32bppBGRA, JxrModel::Bgr, JxrSample::U8, 4, true, false},
    JxrFormat{&GUID_PKPixelFormat32bppPRGBA, JxrModel::Rgb, JxrSample::U8, 4, true, true},
    JxrFormat{&GUID_PKPixelFormat32bppPBGRA, JxrModel::Bgr, JxrSample::U8, 4, true, true},
    JxrFormat{&GUID_PKPixelFormat48bppRGB, JxrModel::Rgb, JxrSample::U16, 3, false, false},
    JxrFormat{&GUID_PKPixelFormat64bppRGBA, JxrModel::Rgb, JxrSample::U16, 4, true, false},
    JxrFormat{&GUID_PKPixelFormat64bppPRGBA, JxrModel::Rgb, JxrSample::U16, 4, true, true},
    JxrFormat{&GUID_PKPixelFormat48bppRGBFixedPoint, JxrModel::Rgb, JxrSample::Fixed16, 3, false,
              false},
    JxrFormat{&GUID_PKPixelFormat64bppRGBFixedPoint, JxrModel::Rgb, JxrSample::Fixed16, 4, false,
              false},
    JxrFormat{&GUID_PKPixelFormat64bppRGBAFixedPoint, JxrModel::Rgb, JxrSample::Fixed16, 4, true,
              false},
    JxrFormat{&GUID_PKPixelFormat96bppRGBFixedPoint, JxrModel::Rgb, JxrSample::Fixed32, 3, false,
              false},
    JxrFormat{&GUID_PKPixelFormat128bppRGBFixedPoint, JxrModel::Rgb, JxrSample::Fixed32, 4, false,
              false},
    JxrFormat{&GUID_PKPixelFormat128bppRGBAFixedPoint, JxrModel::Rgb, JxrSample::Fixed32, 4, true,
              false},
    JxrFormat{&GUID_PKPixelFormat48bppRGBHalf, JxrModel::Rgb, JxrSample::Half, 3, false, false},
    JxrFormat{&GUID_PKPixelFormat64bppRGBHalf, JxrModel::Rgb, JxrSample::Half, 4, false, false},
    JxrFormat{&GUID_PKPixelFormat64bppRGBAHalf, JxrModel::Rgb, JxrSample::Half, 4, true, false},
    JxrFormat{&GUID_PKPixelFormat96bppRGBFloat, JxrModel::Rgb, JxrSample::Float, 3, false, false},
    JxrFormat{&GUID_PKPixelFormat128bppRGBFloat, JxrModel::Rgb, JxrSample::Float, 4, false, false},
    JxrFormat{&GUID_PKPixelFormat128bppRGBAFloat, JxrModel::Rgb, JxrSample::Float, 4, true, false},
    JxrFormat{&GUID_PKPixelFormat128bppPRGBAFloat, JxrModel::Rgb, JxrSample::Float, 4, true, true},
    JxrFormat{&GUID_PKPixelFormat16bppRGB555, JxrModel::Rgb, JxrSample::Rgb555, 1, false, false},
    JxrFormat{&GUID_PKPixelFormat16bppRGB565, JxrModel::Rgb, JxrSample::Rgb565, 1, false, false},
    JxrFormat{&GUID_PKPixelFormat32bppRGB101010, JxrModel::Rgb, JxrSample::Rgb101010, 1, false,
              false},
    JxrFormat{&GUID_PKPixelFormat32bppRGBE, JxrModel::Rgb, JxrSample::Rgbe, 1, false, false},
    JxrFormat{&GUID_PKPixelFormat32bppCMYK, JxrModel::Cmyk, JxrSample::U8, 4, false, false},
    JxrFormat{&GUID_PKPixelFormat40bppCMYKAlpha, JxrModel::Cmyk, JxrSample::U8, 5, true, false},
    JxrFormat{&GUID_PKPixelFormat64bppCMYK, JxrModel::Cmyk, JxrSample::U16, 4, false, false},
    JxrFormat{&GUID_PKPixelFormat80bppCMYKAlpha, JxrModel::Cmyk, JxrSample::U16, 5, true, false},
};

// Takes the half apart into sign, 5 exponent bits and 10 mantissa bits. 0x3C00 has exponent 15 and
// mantissa 0, so it gives 1024 * 2^(15 - 25) = 1.
float halfToFloat(std::uint16_t half)
{
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    float value;
    // Zero and the subnormals have no implied leading bit, so the mantissa is scaled as it is. The
    // other finite values get that bit through 0x400. An infinity passes through and is left to
    // unitToByte to clamp.
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? 0.0f : INFINITY; // NaN draws as nothing
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return (half & 0x8000) ? -value : value;
}

// Copies the bytes because a sample in a row need not be aligned for T, which a cast pointer would
// require. The value is taken in the byte order of the machine.
template <typename T> T load(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One stored sample as a value from 0 to 1 (colour samples of linear formats
// still linear) and whether that value is linear light.
float sampleValue(JxrSample sample, const unsigned char* at, bool& linear)
{
    // Reset on each call, so the caller's earlier flag does not leak into a format that is not
    // linear.
    linear = false;
    switch (sample) {
    case JxrSample::U8:
        return static_cast<float>(*at) / 255.0f;
    case JxrSample::U16:
        return static_cast<float>(load<std::uint16_t>(at)) / 65535.0f;
    case JxrSample::Fixed16:
        linear = true;
        // 13 fraction bits make 8192 stand for 1, so the result runs from -4 to just under 4.
        // Values outside 0 to 1 are kept here and not clamped.
        return static_cast<float>(load<std::int16_t>(at)) / 8192.0f;
    case JxrSample::Fixed32:
        linear = true;
        // 24 fraction bits, so 2^24 stands for 1. A float holds 24 significant bits, so large
        // values are rounded.
        return static_cast<float>(load<std::int32_t>(at)) / 16777216.0f;
    case JxrSample::Half:
        linear = true;
        return halfToFloat(load<std::uint16_t>(at));
    case JxrSample::Float:
        linear = true;
        return load<float>(at);
    // readPixel handles the one-bit and packed samples before it gets here.
    default:
        return 0;
    }
}

// The distance between two samples of a pixel. It must agree with bytesPerPixel, which multiplies
// the same sizes by the stored count. The default is right for Fixed32 and Float, and readPixel
// does not ask for packed samples.
size_t sampleBytes(JxrSample sample)
{
    switch (sample) {
    case JxrSample::U8:
        return 1;
    case JxrSample::U16:
    case JxrSample::Fixed16:
    case JxrSample::Half:
        return 2;
    default:
        return 4;
    }
}

// The packed formats: colour as three values from 0 to 1.
void packedRgb(JxrSample sample, const unsigned char* at, float rgb[3], bool& linear)
{
    linear = false;
    if (sample == JxrSample::Rgb555 || sample == JxrSample::Rgb565) {
        const unsigned value = load<std::uint16_t>(at);
        // The sixth green bit of 565 moves red up from bit 10 to bit 11. As 565, 0xF800 gives red
        // 31 / 31 = 1 and nothing for the other two.
        const bool wide = sample == JxrSample::Rgb565;
        rgb[0] = static_cast<float>((value >> (wide ? 11 : 10)) & 0x1F) / 31.0f;
        rgb[1] = wide ? static_cast<float>((value >> 5) & 0x3F) / 63.0f
                      : static_cast<float>((value >> 5) & 0x1F) / 31.0f;
        rgb[2] = static_cast<float>(value & 0x1F) / 31.0f;
    } else if (sample == JxrSample::Rgb101010) {
        const std::uint32_t value = load<std::uint32_t>(at);
        // Red lies in bits 20 to 29; the two bits above it are masked off.
        rgb[0] = static_cast<float>((value >> 20) & 0x3FF) / 1023.0f;
        rgb[1] = static_cast<float>((value >> 10) & 0x3FF) / 1023.0f;
        rgb[2] = static_cast<float>(value & 0x3FF) / 1023.0f;
    } else { // Rgbe
        linear = true;
        // The exponent byte is biased by 128, and the further 8 divides the colour bytes by 256.
        // Bytes 128, 64, 0, 129 give a scale of 2^-7 and so 1, 0.5, 0. An exponent byte of 0 means
        // black whatever the colour bytes hold.
        const float scale = at[3] ? std::ldexp(1.0f, at[3] - (128 + 8)) : 0.0f;
        for (int c = 0; c < 3; ++c)
            rgb[c] = static_cast<float>(at[c]) * scale;
    }
}

// True where one stored word holds the whole pixel, so that its colours cannot be reached by
// stepping from sample to sample.
bool isPacked(JxrSample sample)
{
    return sample == JxrSample::Rgb555 || sample == JxrSample::Rgb565 ||
           sample == JxrSample::Rgb101010 || sample == JxrSample::Rgbe;
}

} // namespace

// Compares the GUIDs by content, as the caller's may be a copy at another address. The result
// points into the constant table, so the caller must not free it.
const JxrFormat* findFormat(const GUID& guid)
{
    for (const JxrFormat& format : kFormats)
        if (std::memcmp(format.guid, &guid, sizeof guid) == 0)
            return &format;
    return nullptr;
}

size_t bytesPerPixel(const JxrFormat& format)
{
    switch (format.sample) {
    case JxrSample::U8:
        // The stored count brings in padding and alpha: 64bppRGBHalf takes 2 * 4 = 8 bytes for its
        // three colours.
        return static_cast<size_t>(format.stored);
    case JxrSample::U16:
    case JxrSample::Fixed16:
    case JxrSample::Half:
        return 2 * static_cast<size_t>(format.stored);
    case JxrSample::Fixed32:
    case JxrSample::Float:
        return 4 * static_cast<size_t>(format.stored);
    case JxrSample::Rgb555:
    case JxrSample::Rgb565:
        return 2;
    case JxrSample::Rgb101010:
    case JxrSample::Rgbe:
        return 4;
    case JxrSample::Bits1:
        return 0; // a row is (width + 7) / 8 bytes
    }
    return 0;
}

// Alpha and padding are not counted, so in readPixel the result is also the position of the alpha
// sample.
int colourCount(JxrModel model)
{
    return model == JxrModel::Grey ? 1 : model == JxrModel::Cmyk ? 4 : 3;
}

// Premultiplied colours come out as stored; dividing by alpha is left to the caller. The row must
// reach past pixel x, as nothing here checks the width.
void readPixel(const JxrFormat& format, bool blackIsOne, const unsigned char* row, size_t x,
               float value[5], bool& linear)
{
    // Tested first because bytesPerPixel is 0 for this sample and would place every pixel at the
    // start of the row.
    if (format.sample == JxrSample::Bits1) {
        // The leftmost pixel is the highest bit of its byte: x = 10 reads bit 5 of byte 1.
        const bool one = (row[x / 8] >> (7 - x % 8)) & 1;
        value[0] = one != blackIsOne ? 1.0f : 0.0f;
    } else if (isPacked(format.sample)) {
        packedRgb(format.sample, row + x * bytesPerPixel(format), value, linear);
    } else {
        const int colours = colourCount(format.model);
        const size_t step = sampleBytes(format.sample);
        const unsigned char* pixel = row + x * bytesPerPixel(format);
        for (int c = 0; c < colours; ++c)
            value[c] = sampleValue(format.sample, pixel + static_cast<size_t>(c) * step, linear);
        if (format.alpha) {
            // The flag describes the colour values, so the one reported for alpha is dropped.
            bool ignored = false;
            // Alpha goes to slot 4 however many colours there are. For RGBA it is read from the
            // fourth sample and value[3] is not written.
            value[4] =
                sampleValue(format.sample, pixel + static_cast<size_t>(colours) * step, ignored);
        }
    }
    // Blue is stored first in these formats; swapping here lets callers see one order.
    if (format.model == JxrModel::Bgr)
        std::swap(value[0], value[2]);
}

unsigned char unitToByte(float value)
{
    // Written as a negated test so that NaN, which fails every comparison, also ends as 0 and does
    // not reach lround.
    if (!(value > 0.0f))
        return 0;
    // The clamp comes before the conversion, so infinity and large linear values give 255. In
    // between it rounds to nearest: 0.5 becomes 127.5 and then 128.
    return value >= 1.0f ? 255 : static_cast<unsigned char>(std::lround(value * 255.0f));
}

} // namespace xps2img
