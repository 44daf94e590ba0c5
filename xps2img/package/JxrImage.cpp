// JPEG XR images recognised by their first bytes, and the small PNG encoder
// that hands images we decode or convert to MuPDF.
#include "package/JxrImage.h"

#include <cstdint>
#include <vector>

#include <zlib.h>

namespace xps2img {

namespace {

void putBig32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void putChunk(std::string& out, const char* type, const std::string& data)
{
    putBig32(out, static_cast<std::uint32_t>(data.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                            static_cast<uInt>(out.size() - start));
    putBig32(out, static_cast<std::uint32_t>(crc));
}

} // namespace

bool looksLikeJxr(std::string_view bytes)
{
    return bytes.size() >= 3 && bytes[0] == 'I' && bytes[1] == 'I' &&
           static_cast<unsigned char>(bytes[2]) == 0xBC;
}

std::string encodePng(const unsigned char* pixels, int width, int height, int channels)
{
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    std::string filtered;
    filtered.reserve((rowBytes + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        filtered.push_back('\0'); // no filter
        filtered.append(reinterpret_cast<const char*>(pixels) + static_cast<size_t>(y) * rowBytes,
                        rowBytes);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::string packed(packedSize, '\0');
    // The fastest level: the bytes live only until MuPDF has decoded them.
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef*>(filtered.data()), static_cast<uLong>(filtered.size()),
              Z_BEST_SPEED);
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    header.push_back(8); // bits a sample
    header.push_back(channels == 1 ? 0 : channels == 3 ? 2 : 6);
    header.append(3, '\0'); // deflate, adaptive filtering, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", std::string());
    return png;
}

} // namespace xps2img
