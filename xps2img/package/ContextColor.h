#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xps2img {

// Colours that MuPDF's Debian build would draw wrong, in fills, strokes and
// gradient stops, rewritten as the sRGB "#AARRGGBB" they stand for, alpha kept:
// - through an embedded ICC profile ("ContextColor /Resources/press.icc
//   1,1,0,0,0": alpha first, then the profile's channels), which MuPDF would
//   convert without the profile;
// - in scRGB ("sc#1,0.5,0.2", or with alpha first "sc#0.5,1,0.5,0.2"), which
//   MuPDF takes one level too dark (it truncates after the transfer function).
// And images given a profile of their own ("{ColorConvertedBitmap /a.tif
// /b.icc}", which MuPDF draws without the profile) named as the converter
// makes them. Markup in UTF-8 or in UTF-16 with its byte order mark; the
// rewritten markup keeps the encoding.
class ContextColors {
public:
    // The bytes of a profile, by its zip entry name ("Resources/press.icc");
    // nullopt when the package has no such part.
    using ProfileReader = std::function<std::optional<std::string>(const std::string& name)>;

    // The name ("/a.tif.1.png") of an image (a zip entry name) converted
    // through a profile (another); nullopt, with the reason in warnings, when
    // it is drawn as it is.
    using BitmapConverter = std::function<std::optional<std::string>(
        const std::string& image, const std::string& profile, std::vector<std::string>& warnings)>;

    explicit ContextColors(ProfileReader read, BitmapConverter convert = {});
    ~ContextColors();
    ContextColors(const ContextColors&) = delete;
    ContextColors& operator=(const ContextColors&) = delete;

    // Whether markup may have any such colour or bitmap at all: the cheap
    // test before a rewrite.
    static bool mentioned(std::string_view markup);

    // The markup with every such colour rewritten that can be (scRGB of three
    // or four values; ContextColor whose profile can be used); nullopt when
    // nothing changed. Profile names are resolved against base,
    // the markup part's directory ("/Documents/1/Pages"); each profile is
    // opened once for all the parts rewritten. A colour whose profile cannot
    // be read or does not fit is left for MuPDF, and warnings says so once a
    // profile, for every part that uses it.
    std::optional<std::string> rewrite(std::string_view markup, const std::string& base,
                                       std::vector<std::string>& warnings);

private:
    // One ContextColor value as "#AARRGGBB"; nullopt when it is left for MuPDF.
    std::optional<std::string> contextColorHex(std::string_view value, const std::string& base,
                                               std::vector<std::string>& warnings);

    // A ColorConvertedBitmap value as the converted image's name.
    std::optional<std::string> bitmapSource(std::string_view value, const std::string& base,
                                            std::vector<std::string>& warnings);

    struct Profiles;
    ProfileReader m_read;
    BitmapConverter m_convert;
    std::unique_ptr<Profiles> m_profiles;
};

} // namespace xps2img
