#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace xps2img {

// A colour profile embedded in a document, opened with LittleCMS, turning its
// device colours into sRGB. MuPDF's Debian build has no colour management and
// converts CMYK naively (C=100 % paints as pure cyan), so colours that carry a
// profile are converted here before MuPDF sees them. The rendering intent is
// relative colorimetric, unless the profile's header asks for saturation or
// absolute colorimetric (perceptual is that field's zero value, which most
// profiles carry without meaning it).
class IccTransform {
public:
    // nullptr, with the reason in error, when the bytes are not a profile of
    // device colours that LittleCMS can turn into sRGB.
    static std::unique_ptr<IccTransform> open(std::string_view profile, std::string& error);
    ~IccTransform();
    IccTransform(const IccTransform&) = delete;
    IccTransform& operator=(const IccTransform&) = delete;

    // How many values one colour of the profile's space has (4 for CMYK).
    int channels() const { return m_channels; }
    bool isCmyk() const { return m_cmyk; }
    // count colours of channels() 16-bit values each (0 = none of the
    // colorant, 65535 = full) into 8-bit sRGB triples.
    void toSrgb(const std::uint16_t* in, unsigned char* rgb, std::size_t count) const;

private:
    IccTransform() = default;
    void* m_transform = nullptr;
    int m_channels = 0;
    bool m_cmyk = false;
};

} // namespace xps2img
