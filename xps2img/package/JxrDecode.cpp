// JPEG XR images decoded through jxrlib into 8-bit samples: the guarded call
// into jxrlib, which is kept from walking a damaged file, and the conversion of
// what it decodes, in the image's own pixel format (JxrFormats.h), to 8-bit
// sRGB.
#include "package/JxrDecode.h"

#include "package/IccColor.h"
#include "package/JxrFormats.h" // jxrlib too, its min and max macros undone

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace xps2img {

namespace {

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
    const JxrFormat* format = nullptr;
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
    raw.blackIsOne = raw.format->sample == JxrSample::Bits1 && decoder->WMP.wmiSCP.bBlackWhite;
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
    if (raw.format->model != JxrModel::Cmyk || raw.profile.empty())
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

// The decoded pixels as 8-bit grey, RGB or RGBA, straight (not premultiplied) alpha.
std::vector<unsigned char> toBytes(const Raw& raw, int channels, std::string& error)
{
    const JxrFormat& format = *raw.format;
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
            readPixel(format, raw.blackIsOne, row, x, value, linear);
            const float alpha = std::clamp(value[4], 0.0f, 1.0f);
            if (format.premultiplied && alpha > 0.0f)
                for (int c = 0; c < colours; ++c)
                    value[c] /= alpha;
            if (format.model == JxrModel::Cmyk) {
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
    pixels.channels = raw.format->alpha ? 4 : raw.format->model == JxrModel::Grey ? 1 : 3;
    pixels.samples = toBytes(raw, pixels.channels, message);
    return true;
}

} // namespace xps2img
