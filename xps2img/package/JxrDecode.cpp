// JPEG XR images decoded through jxrlib into 8-bit samples: the table of
// pixel formats an XPS image may use, the conversion of each sample kind to
// 8-bit sRGB that reads it, and the guarded call into jxrlib. The format table
// and its conversions are one subject and read side by side.
#include "package/JxrDecode.h"

#include "package/IccColor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <JXRGlue.h>
// jxrlib defines these as macros, which would replace std::min and std::max.
#undef min
#undef max

namespace xps2img {

namespace {

// How the samples of one pixel format are stored.
enum class Sample {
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

enum class Model { Grey, Rgb, Bgr, Cmyk };

struct Format {
    const GUID* guid;
    Model model;
    Sample sample;
    int stored; // samples stored a pixel, padding included
    bool alpha; // the sample after the colour ones
    bool premultiplied;
};

const std::array kFormats = {
    Format{&GUID_PKPixelFormatBlackWhite, Model::Grey, Sample::Bits1, 1, false, false},
    Format{&GUID_PKPixelFormat8bppGray, Model::Grey, Sample::U8, 1, false, false},
    Format{&GUID_PKPixelFormat16bppGray, Model::Grey, Sample::U16, 1, false, false},
    Format{&GUID_PKPixelFormat16bppGrayFixedPoint, Model::Grey, Sample::Fixed16, 1, false, false},
    Format{&GUID_PKPixelFormat16bppGrayHalf, Model::Grey, Sample::Half, 1, false, false},
    Format{&GUID_PKPixelFormat32bppGrayFixedPoint, Model::Grey, Sample::Fixed32, 1, false, false},
    Format{&GUID_PKPixelFormat32bppGrayFloat, Model::Grey, Sample::Float, 1, false, false},
    Format{&GUID_PKPixelFormat24bppRGB, Model::Rgb, Sample::U8, 3, false, false},
    Format{&GUID_PKPixelFormat24bppBGR, Model::Bgr, Sample::U8, 3, false, false},
    Format{&GUID_PKPixelFormat32bppRGB, Model::Rgb, Sample::U8, 4, false, false},
    Format{&GUID_PKPixelFormat32bppBGR, Model::Bgr, Sample::U8, 4, false, false},
    Format{&GUID_PKPixelFormat32bppRGBA, Model::Rgb, Sample::U8, 4, true, false},
    Format{&GUID_PKPixelFormat32bppBGRA, Model::Bgr, Sample::U8, 4, true, false},
    Format{&GUID_PKPixelFormat32bppPRGBA, Model::Rgb, Sample::U8, 4, true, true},
    Format{&GUID_PKPixelFormat32bppPBGRA, Model::Bgr, Sample::U8, 4, true, true},
    Format{&GUID_PKPixelFormat48bppRGB, Model::Rgb, Sample::U16, 3, false, false},
    Format{&GUID_PKPixelFormat64bppRGBA, Model::Rgb, Sample::U16, 4, true, false},
    Format{&GUID_PKPixelFormat64bppPRGBA, Model::Rgb, Sample::U16, 4, true, true},
    Format{&GUID_PKPixelFormat48bppRGBFixedPoint, Model::Rgb, Sample::Fixed16, 3, false, false},
    Format{&GUID_PKPixelFormat64bppRGBFixedPoint, Model::Rgb, Sample::Fixed16, 4, false, false},
    Format{&GUID_PKPixelFormat64bppRGBAFixedPoint, Model::Rgb, Sample::Fixed16, 4, true, false},
    Format{&GUID_PKPixelFormat96bppRGBFixedPoint, Model::Rgb, Sample::Fixed32, 3, false, false},
    Format{&GUID_PKPixelFormat128bppRGBFixedPoint, Model::Rgb, Sample::Fixed32, 4, false, false},
    Format{&GUID_PKPixelFormat128bppRGBAFixedPoint, Model::Rgb, Sample::Fixed32, 4, true, false},
    Format{&GUID_PKPixelFormat48bppRGBHalf, Model::Rgb, Sample::Half, 3, false, false},
    Format{&GUID_PKPixelFormat64bppRGBHalf, Model::Rgb, Sample::Half, 4, false, false},
    Format{&GUID_PKPixelFormat64bppRGBAHalf, Model::Rgb, Sample::Half, 4, true, false},
    Format{&GUID_PKPixelFormat96bppRGBFloat, Model::Rgb, Sample::Float, 3, false, false},
    Format{&GUID_PKPixelFormat128bppRGBFloat, Model::Rgb, Sample::Float, 4, false, false},
    Format{&GUID_PKPixelFormat128bppRGBAFloat, Model::Rgb, Sample::Float, 4, true, false},
    Format{&GUID_PKPixelFormat128bppPRGBAFloat, Model::Rgb, Sample::Float, 4, true, true},
    Format{&GUID_PKPixelFormat16bppRGB555, Model::Rgb, Sample::Rgb555, 1, false, false},
    Format{&GUID_PKPixelFormat16bppRGB565, Model::Rgb, Sample::Rgb565, 1, false, false},
    Format{&GUID_PKPixelFormat32bppRGB101010, Model::Rgb, Sample::Rgb101010, 1, false, false},
    Format{&GUID_PKPixelFormat32bppRGBE, Model::Rgb, Sample::Rgbe, 1, false, false},
    Format{&GUID_PKPixelFormat32bppCMYK, Model::Cmyk, Sample::U8, 4, false, false},
    Format{&GUID_PKPixelFormat40bppCMYKAlpha, Model::Cmyk, Sample::U8, 5, true, false},
    Format{&GUID_PKPixelFormat64bppCMYK, Model::Cmyk, Sample::U16, 4, false, false},
    Format{&GUID_PKPixelFormat80bppCMYKAlpha, Model::Cmyk, Sample::U16, 5, true, false},
};

const Format* findFormat(const GUID& guid)
{
    for (const Format& format : kFormats)
        if (std::memcmp(format.guid, &guid, sizeof guid) == 0)
            return &format;
    return nullptr;
}

size_t bytesPerPixel(const Format& format)
{
    switch (format.sample) {
    case Sample::U8:
        return static_cast<size_t>(format.stored);
    case Sample::U16:
    case Sample::Fixed16:
    case Sample::Half:
        return 2 * static_cast<size_t>(format.stored);
    case Sample::Fixed32:
    case Sample::Float:
        return 4 * static_cast<size_t>(format.stored);
    case Sample::Rgb555:
    case Sample::Rgb565:
        return 2;
    case Sample::Rgb101010:
    case Sample::Rgbe:
        return 4;
    case Sample::Bits1:
        return 0; // a row is (width + 7) / 8 bytes
    }
    return 0;
}

float halfToFloat(std::uint16_t half)
{
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    float value;
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? 0.0f : INFINITY; // NaN draws as nothing
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return (half & 0x8000) ? -value : value;
}

unsigned char unitToByte(float value)
{
    if (!(value > 0.0f))
        return 0;
    return value >= 1.0f ? 255 : static_cast<unsigned char>(std::lround(value * 255.0f));
}

template <typename T> T load(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One stored sample as a value from 0 to 1 (colour samples of linear formats
// still linear) and whether that value is linear light.
float sampleValue(Sample sample, const unsigned char* at, bool& linear)
{
    linear = false;
    switch (sample) {
    case Sample::U8:
        return static_cast<float>(*at) / 255.0f;
    case Sample::U16:
        return static_cast<float>(load<std::uint16_t>(at)) / 65535.0f;
    case Sample::Fixed16:
        linear = true;
        return static_cast<float>(load<std::int16_t>(at)) / 8192.0f;
    case Sample::Fixed32:
        linear = true;
        return static_cast<float>(load<std::int32_t>(at)) / 16777216.0f;
    case Sample::Half:
        linear = true;
        return halfToFloat(load<std::uint16_t>(at));
    case Sample::Float:
        linear = true;
        return load<float>(at);
    default:
        return 0;
    }
}

size_t sampleBytes(Sample sample)
{
    switch (sample) {
    case Sample::U8:
        return 1;
    case Sample::U16:
    case Sample::Fixed16:
    case Sample::Half:
        return 2;
    default:
        return 4;
    }
}

// The packed formats: colour as three values from 0 to 1.
void packedRgb(Sample sample, const unsigned char* at, float rgb[3], bool& linear)
{
    linear = false;
    if (sample == Sample::Rgb555 || sample == Sample::Rgb565) {
        const unsigned value = load<std::uint16_t>(at);
        const bool wide = sample == Sample::Rgb565;
        rgb[0] = static_cast<float>((value >> (wide ? 11 : 10)) & 0x1F) / 31.0f;
        rgb[1] = wide ? static_cast<float>((value >> 5) & 0x3F) / 63.0f
                      : static_cast<float>((value >> 5) & 0x1F) / 31.0f;
        rgb[2] = static_cast<float>(value & 0x1F) / 31.0f;
    } else if (sample == Sample::Rgb101010) {
        const std::uint32_t value = load<std::uint32_t>(at);
        rgb[0] = static_cast<float>((value >> 20) & 0x3FF) / 1023.0f;
        rgb[1] = static_cast<float>((value >> 10) & 0x3FF) / 1023.0f;
        rgb[2] = static_cast<float>(value & 0x3FF) / 1023.0f;
    } else { // Rgbe
        linear = true;
        const float scale = at[3] ? std::ldexp(1.0f, at[3] - (128 + 8)) : 0.0f;
        for (int c = 0; c < 3; ++c)
            rgb[c] = static_cast<float>(at[c]) * scale;
    }
}

bool isPacked(Sample sample)
{
    return sample == Sample::Rgb555 || sample == Sample::Rgb565 || sample == Sample::Rgb101010 ||
           sample == Sample::Rgbe;
}

int colourCount(Model model)
{
    return model == Model::Grey ? 1 : model == Model::Cmyk ? 4 : 3;
}

// Frees what jxrlib hands out, whatever way the decode ends.
struct Decoder {
    PKImageDecode* decoder = nullptr;
    ~Decoder()
    {
        if (decoder)
            decoder->Release(&decoder);
    }
};

bool fail(std::string& error, const std::string& reason)
{
    error = reason;
    return false;
}

// The image's decoded pixels in its own format, and what the format is.
struct Raw {
    const Format* format = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    bool blackIsOne = false;
    std::vector<unsigned char> pixels;
    std::string profile;
};

// The largest image decoded: more than any page could show, and a bound on
// what a damaged header can make us allocate (its samples as stored, and the
// 8-bit copy of them).
constexpr size_t kMaxPixels = size_t{1} << 28;
constexpr size_t kMaxRawBytes = size_t{1} << 30;

// jxrlib prints a line to stderr for every directory entry it does not know,
// and walks whatever a damaged offset points at: tens of thousands of lines
// for a few hundred bytes of garbage. So the directory must lie inside the
// image before jxrlib reads it.
bool directoryFits(std::string_view jxr)
{
    auto at = [&jxr](size_t offset, size_t bytes) {
        std::uint32_t value = 0;
        for (size_t i = bytes; i-- > 0;)
            value = value << 8 | static_cast<unsigned char>(jxr[offset + i]);
        return value;
    };
    if (jxr.size() < 8)
        return false;
    const size_t directory = at(4, 4);
    if (directory < 8 || directory > jxr.size() - 2)
        return false;
    const size_t entries = at(directory, 2);
    return entries > 0 && entries * 12 + 6 <= jxr.size() - directory;
}

// jxrlib's own allocations that failed: the image is not damaged, the memory
// is short, which fails the pages that need it rather than drawing them without.
ERR orOutOfMemory(ERR result)
{
    if (result == WMP_errOutOfMemory)
        throw std::bad_alloc();
    return result;
}

// The pixel format and size of an initialised decoder, and how to decode it.
bool readHeader(PKImageDecode* decoder, Raw& raw, std::string& error)
{
    PKPixelFormatGUID guid;
    if (decoder->GetPixelFormat(decoder, &guid) != WMP_errSuccess)
        return fail(error, "the image has no pixel format");
    raw.format = findFormat(guid);
    if (!raw.format)
        return fail(error, "the image's pixel format is not one a page can use");
    I32 width = 0;
    I32 height = 0;
    if (decoder->GetSize(decoder, &width, &height) != WMP_errSuccess || width <= 0 || height <= 0 ||
        static_cast<size_t>(width) * static_cast<size_t>(height) > kMaxPixels)
        return fail(error, "the image's size is missing or too big");
    raw.width = width;
    raw.height = height;
    if (raw.format->alpha && decoder->WMP.bHasAlpha)
        decoder->WMP.wmiSCP.uAlphaMode = 2; // decode the separate alpha plane too
    raw.blackIsOne = raw.format->sample == Sample::Bits1 && decoder->WMP.wmiSCP.bBlackWhite;
    return true;
}

bool copyPixels(PKImageDecode* decoder, Raw& raw, std::string& error)
{
    const size_t perPixel = bytesPerPixel(*raw.format);
    raw.stride = perPixel ? perPixel * static_cast<size_t>(raw.width)
                          : (static_cast<size_t>(raw.width) + 7) / 8;
    // jxrlib writes whole macroblocks of 16 rows, and a little past a row's
    // end, so the buffer is padded to them.
    const size_t paddedRows = (static_cast<size_t>(raw.height) + 15) / 16 * 16;
    raw.stride = (raw.stride + 15) / 16 * 16 + 64;
    if (raw.stride * paddedRows > kMaxRawBytes)
        return fail(error, "the image is too big to decode");
    raw.pixels.assign(raw.stride * paddedRows, 0);
    const PKRect rect{0, 0, raw.width, raw.height};
    const ERR copied =
        decoder->Copy(decoder, &rect, raw.pixels.data(), static_cast<U32>(raw.stride));
    if (copied != WMP_errSuccess) {
        // jxrlib ends its decoding state when the last row is decoded, and its
        // Release does not: a copy that fails part way leaves it to us.
        for (CTXSTRCODEC* state : {&decoder->WMP.ctxSC, &decoder->WMP.ctxSC_Alpha})
            if (*state) {
                ImageStrDecTerm(*state);
                *state = nullptr;
            }
        orOutOfMemory(copied);
        return fail(error, "the image's data is damaged");
    }
    return true;
}

// The image's own ICC profile, if it has one that can be read.
void readProfile(PKImageDecode* decoder, Raw& raw)
{
    U32 profileSize = 0;
    if (decoder->GetColorContext(decoder, nullptr, &profileSize) == WMP_errSuccess &&
        profileSize > 0) {
        raw.profile.assign(profileSize, '\0');
        if (decoder->GetColorContext(decoder, reinterpret_cast<U8*>(raw.profile.data()),
                                     &profileSize) != WMP_errSuccess)
            raw.profile.clear();
    }
}

bool decode(std::string_view jxr, Raw& raw, std::string& error)
{
    if (!directoryFits(jxr))
        return fail(error, "not a JPEG XR image, or a damaged one");
    // jxrlib reads through a stream it does not write to; it wants a plain pointer.
    std::vector<unsigned char> copy(jxr.begin(), jxr.end());
    WMPStream* stream = nullptr;
    if (CreateWS_Memory(&stream, copy.data(), copy.size()) != WMP_errSuccess)
        return fail(error, "cannot read the image");
    Decoder holder;
    if (PKImageDecode_Create_WMP(&holder.decoder) != WMP_errSuccess) {
        stream->Close(&stream);
        return fail(error, "cannot start the JPEG XR decoder");
    }
    PKImageDecode* decoder = holder.decoder;
    decoder->fStreamOwner = 1; // closed with the decoder
    if (orOutOfMemory(decoder->Initialize(decoder, stream)) != WMP_errSuccess) {
        decoder->pStream = stream;
        return fail(error, "not a JPEG XR image, or a damaged one");
    }
    if (!readHeader(decoder, raw, error) || !copyPixels(decoder, raw, error))
        return false;
    readProfile(decoder, raw);
    return true;
}

// The CMYK to sRGB transform of a CMYK image's own profile; none when it has
// no profile, or one that cannot be used (then with the reason in error).
std::unique_ptr<IccTransform> cmykTransform(const Raw& raw, std::string& error)
{
    if (raw.format->model != Model::Cmyk || raw.profile.empty())
        return nullptr;
    std::string why;
    std::unique_ptr<IccTransform> cmyk = IccTransform::open(raw.profile, why);
    if (cmyk && !cmyk->isCmyk())
        cmyk.reset();
    if (!cmyk)
        error = "the image's colour profile cannot be used (" + why +
                "); its CMYK colours are converted without it";
    return cmyk;
}

// Pixel x of a row as values from 0 to 1 in RGB, grey or CMYK order, alpha in
// value[4], and whether the colour values are linear light.
void readPixel(const Raw& raw, const unsigned char* row, size_t x, float value[5], bool& linear)
{
    const Format& format = *raw.format;
    if (format.sample == Sample::Bits1) {
        const bool one = (row[x / 8] >> (7 - x % 8)) & 1;
        value[0] = one != raw.blackIsOne ? 1.0f : 0.0f;
    } else if (isPacked(format.sample)) {
        packedRgb(format.sample, row + x * bytesPerPixel(format), value, linear);
    } else {
        const int colours = colourCount(format.model);
        const size_t step = sampleBytes(format.sample);
        const unsigned char* pixel = row + x * bytesPerPixel(format);
        for (int c = 0; c < colours; ++c)
            value[c] = sampleValue(format.sample, pixel + static_cast<size_t>(c) * step, linear);
        if (format.alpha) {
            bool ignored = false;
            value[4] =
                sampleValue(format.sample, pixel + static_cast<size_t>(colours) * step, ignored);
        }
    }
    if (format.model == Model::Bgr)
        std::swap(value[0], value[2]);
}

// The decoded pixels as 8-bit grey, RGB or RGBA, straight (not premultiplied) alpha.
std::vector<unsigned char> toBytes(const Raw& raw, int channels, std::string& error)
{
    const Format& format = *raw.format;
    const size_t width = static_cast<size_t>(raw.width);
    const size_t height = static_cast<size_t>(raw.height);
    std::vector<unsigned char> out(width * height * static_cast<size_t>(channels));
    const std::unique_ptr<IccTransform> cmyk = cmykTransform(raw, error);
    const int colours = colourCount(format.model);
    std::vector<std::uint16_t> cmykRow;
    std::vector<unsigned char> cmykRgb;
    if (cmyk) {
        cmykRow.resize(width * 4);
        cmykRgb.resize(width * 3);
    }
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* row = raw.pixels.data() + y * raw.stride;
        unsigned char* to = out.data() + y * width * static_cast<size_t>(channels);
        for (size_t x = 0; x < width; ++x, to += channels) {
            float value[5] = {0, 0, 0, 0, 1};
            bool linear = false;
            readPixel(raw, row, x, value, linear);
            const float alpha = std::clamp(value[4], 0.0f, 1.0f);
            if (format.premultiplied && alpha > 0.0f)
                for (int c = 0; c < colours; ++c)
                    value[c] /= alpha;
            if (format.model == Model::Cmyk) {
                if (cmyk) {
                    for (int c = 0; c < 4; ++c)
                        cmykRow[x * 4 + static_cast<size_t>(c)] = static_cast<std::uint16_t>(
                            std::lround(std::clamp(value[c], 0.0f, 1.0f) * 65535.0f));
                } else {
                    // The conversion MuPDF makes without a profile.
                    for (int c = 0; c < 3; ++c)
                        value[c] = 1.0f - std::min(1.0f, value[c] + value[3]);
                }
            }
            const int shown = channels - (channels == 4 ? 1 : 0);
            for (int c = 0; c < shown; ++c) {
                const float v = value[shown == 1 ? 0 : c];
                to[c] = linear ? linearToSrgb(v) : unitToByte(v);
            }
            if (channels == 4)
                to[3] = unitToByte(alpha);
        }
        if (cmyk) {
            cmyk->toSrgb(cmykRow.data(), cmykRgb.data(), width);
            unsigned char* line = out.data() + y * width * static_cast<size_t>(channels);
            for (size_t x = 0; x < width; ++x)
                std::memcpy(line + x * static_cast<size_t>(channels), &cmykRgb[x * 3], 3);
        }
    }
    return out;
}

} // namespace

bool decodeJxrPixels(std::string_view jxr, JxrPixels& pixels, std::string& message)
{
    Raw raw;
    message.clear();
    if (!decode(jxr, raw, message))
        return false;
    pixels.width = raw.width;
    pixels.height = raw.height;
    pixels.channels = raw.format->alpha ? 4 : raw.format->model == Model::Grey ? 1 : 3;
    pixels.samples = toBytes(raw, pixels.channels, message);
    return true;
}

} // namespace xps2img
