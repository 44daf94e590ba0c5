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
// profile are converted here before MuPDF sees them, with the rendering intent
// the profile's header names and black point compensation, so that full ink
// comes out as the darkest black the profile knows rather than grey.
class IccTransform {
public:
    // nullptr, with the reason in error, when the bytes are not a profile of
    // device colours that LittleCMS can turn into sRGB.
    static std::unique_ptr<IccTransform> open(std::string_view profile, std::string& error);
    // The same for the 8-bit samples of an image, with an alpha sample after
    // each colour's when alpha (kept as it is, after the sRGB triple).
    static std::unique_ptr<IccTransform> openForImage(std::string_view profile, bool alpha,
                                                      std::string& error);
    ~IccTransform();
    IccTransform(const IccTransform&) = delete;
    IccTransform& operator=(const IccTransform&) = delete;

    // How many values one colour of the profile's space has (4 for CMYK).
    int channels() const { return m_channels; }
    bool isCmyk() const { return m_space == Space::Cmyk; }
    // Whether the profile is of an image of that many colour samples: grey
    // for 1, RGB for 3, CMYK for 4.
    bool fitsImageOf(int colorants) const;
    // count colours of channels() 16-bit values each (0 = none of the
    // colorant, 65535 = full) into 8-bit sRGB triples.
    void toSrgb(const std::uint16_t* in, unsigned char* rgb, std::size_t count) const;
    // count pixels of an image transform (openForImage) into sRGB.
    void toSrgb(const unsigned char* in, unsigned char* out, std::size_t count) const;
    // Whether an image transform of grey or RGB gives every colour back
    // within a level: the profile is sRGB for all that the output shows (as
    // most images' embedded profiles are), and the image needs no conversion.
    bool keepsSrgb() const;

private:
    IccTransform() = default;
    static std::unique_ptr<IccTransform> create(std::string_view profile, int bytes, bool alpha,
                                                std::string& error);
    enum class Space { Gray, Rgb, Cmyk, Other };
    void* m_transform = nullptr;
    int m_channels = 0;
    Space m_space = Space::Other;
    bool m_image = false; // 8-bit samples
    bool m_alpha = false;
};

// A linear-light value (scRGB: 0 black, 1 full) as an sRGB byte, through the
// sRGB transfer function and rounded; out-of-gamut values are clamped.
unsigned char linearToSrgb(double linear);

} // namespace xps2img
