#include "package/ImageProfiles.h"

#include <cstdint>

#include <zlib.h>

namespace xps2img {

namespace {

unsigned byteAt(std::string_view bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

std::uint32_t big32(std::string_view bytes, size_t at)
{
    return static_cast<std::uint32_t>(byteAt(bytes, at)) << 24 | byteAt(bytes, at + 1) << 16 |
           byteAt(bytes, at + 2) << 8 | byteAt(bytes, at + 3);
}

ImageProfile found(std::string bytes)
{
    return {ImageProfile::Found::Profile, std::move(bytes), {}};
}

ImageProfile unreadable(std::string why)
{
    return {ImageProfile::Found::Unreadable, {}, std::move(why)};
}

// The bytes read end before the answer: with the whole image read, it has
// no profile, or (truncated given) one cut short.
ImageProfile needMore(bool whole, const char* truncated = nullptr)
{
    if (!whole)
        return {ImageProfile::Found::NeedMore, {}, {}};
    return truncated ? unreadable(truncated) : ImageProfile{};
}

ImageProfile jpegProfile(std::string_view head, bool whole)
{
    const JpegHeader header = readJpegHeader(head);
    if (!header.complete && !whole)
        return needMore(whole);
    if (header.iccChunks == 0)
        return {};
    std::string profile = joinedProfile(header);
    if (profile.empty())
        return unreadable("a piece of it is missing");
    return found(std::move(profile));
}

// The zlib stream of an iCCP chunk, inflated to at most most bytes.
ImageProfile inflatedProfile(std::string_view packed, size_t most)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return unreadable("it cannot be inflated");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string profile;
    int status = Z_OK;
    while (status == Z_OK) {
        char chunk[1 << 14];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        profile.append(chunk, sizeof chunk - stream.avail_out);
        if (profile.size() > most) {
            inflateEnd(&stream);
            return unreadable("it is larger than " + std::to_string(most >> 20) + " MB");
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return unreadable("it cannot be inflated");
    return found(std::move(profile));
}

ImageProfile pngProfile(std::string_view head, bool whole, size_t maxProfile)
{
    for (size_t at = 8; at + 8 <= head.size();) {
        const std::uint32_t length = big32(head, at);
        const std::string_view type = head.substr(at + 4, 4);
        if (type == "IDAT" || type == "IEND" || length > 0x7FFFFFFF)
            return {}; // the profile, if any, comes before the image data
        if (at + 12 + length > head.size())
            return needMore(whole, type == "iCCP" ? "the image ends inside it" : nullptr);
        if (type == "iCCP") {
            const std::string_view body = head.substr(at + 8, length);
            const size_t name = body.find('\0');
            if (name == std::string_view::npos || name + 2 > body.size() || body[name + 1] != 0)
                return unreadable("its chunk cannot be read");
            return inflatedProfile(body.substr(name + 2), maxProfile);
        }
        at += 12 + length;
    }
    return needMore(whole);
}

// TIFF's tag for an embedded ICC profile.
constexpr unsigned kIccTag = 34675;

ImageProfile tiffProfile(std::string_view head, bool whole, size_t maxProfile)
{
    const bool little = head[0] == 'I';
    const auto number = [&](size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const unsigned part = byteAt(head, at + static_cast<size_t>(i));
            value = little ? value | part << (8 * i) : value << 8 | part;
        }
        return value;
    };
    const size_t directory = number(4, 4);
    if (directory + 2 > head.size())
        return needMore(whole);
    const size_t entries = number(directory, 2);
    if (directory + 2 + entries * 12 > head.size())
        return needMore(whole);
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + i * 12;
        if (number(entry, 2) != kIccTag)
            continue;
        const size_t count = number(entry + 4, 4);
        const size_t offset = number(entry + 8, 4);
        if (count > maxProfile)
            return unreadable("it is said to be larger than " + std::to_string(maxProfile >> 20) +
                              " MB");
        if (count < 4 || offset > head.size() || count > head.size() - offset)
            return count < 4 ? unreadable("it is too short")
                             : needMore(whole, "it lies beyond the image's end");
        return found(std::string(head.substr(offset, count)));
    }
    return {};
}

} // namespace

JpegHeader readJpegHeader(std::string_view jpeg)
{
    JpegHeader header;
    if (jpeg.size() < 4 || byteAt(jpeg, 0) != 0xFF || byteAt(jpeg, 1) != 0xD8)
        return header;
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (byteAt(jpeg, at) != 0xFF) {
            header.complete = true; // not a marker: nothing more to learn
            break;
        }
        const unsigned marker = byteAt(jpeg, at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const size_t length = byteAt(jpeg, at + 2) << 8 | byteAt(jpeg, at + 3);
        if (marker == 0xDA || length < 2) { // start of scan, or a damaged marker
            header.complete = true;
            break;
        }
        if (at + 2 + length > jpeg.size())
            break;
        const std::string_view body = jpeg.substr(at + 4, length - 2);
        if (marker == 0xE2 && body.size() > 14 &&
            body.substr(0, 12) == std::string_view("ICC_PROFILE\0", 12)) {
            header.icc[byteAt(body, 12)] = body.substr(14);
            header.iccChunks = static_cast<int>(byteAt(body, 13));
        } else if (marker == 0xEE && body.substr(0, 5) == "Adobe") {
            header.adobe = true;
        } else if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                    marker != 0xCC) &&
                   body.size() >= 6) {
            header.components = static_cast<int>(byteAt(body, 5));
        }
        at += 2 + length;
    }
    return header;
}

std::string joinedProfile(const JpegHeader& header)
{
    std::string profile;
    for (int chunk = 1; chunk <= header.iccChunks; ++chunk) {
        const auto piece = header.icc.find(chunk);
        if (piece == header.icc.end())
            return {};
        profile.append(piece->second);
    }
    return profile;
}

ImageProfile findImageProfile(std::string_view head, bool whole, size_t maxProfile)
{
    if (head.size() >= 2 && byteAt(head, 0) == 0xFF && byteAt(head, 1) == 0xD8)
        return jpegProfile(head, whole);
    if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return pngProfile(head, whole, maxProfile);
    if (head.size() >= 8 && (head.substr(0, 4) == std::string_view("II*\0", 4) ||
                             head.substr(0, 4) == std::string_view("MM\0*", 4)))
        return tiffProfile(head, whole, maxProfile);
    return {};
}

} // namespace xps2img
