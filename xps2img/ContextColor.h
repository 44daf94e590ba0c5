#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xps2img {

// Colours given through an embedded ICC profile ("ContextColor
// /Resources/press.icc 1,1,0,0,0": alpha first, then the profile's channels),
// in fills, strokes and gradient stops, rewritten as the sRGB "#AARRGGBB"
// the profile gives them, alpha kept. MuPDF's Debian build would convert them
// without the profile.
class ContextColors {
public:
    // The bytes of a profile, by its zip entry name ("Resources/press.icc");
    // nullopt when the package has no such part.
    using ProfileReader = std::function<std::optional<std::string>(const std::string& name)>;

    explicit ContextColors(ProfileReader read);
    ~ContextColors();
    ContextColors(const ContextColors&) = delete;
    ContextColors& operator=(const ContextColors&) = delete;

    // Whether markup has any such colour at all: the cheap test before a rewrite.
    static bool mentioned(std::string_view markup);

    // The markup with every such colour whose profile can be used rewritten;
    // nullopt when nothing changed. Profile names are resolved against base,
    // the markup part's directory ("/Documents/1/Pages"); each profile is
    // opened once for all the parts rewritten. A colour whose profile cannot
    // be read or does not fit is left for MuPDF, and warnings says so once a
    // profile.
    std::optional<std::string> rewrite(std::string_view markup, const std::string& base,
                                       std::vector<std::string>& warnings);

private:
    struct Profiles;
    ProfileReader m_read;
    std::unique_ptr<Profiles> m_profiles;
};

} // namespace xps2img
