#pragma once

#include <string>
#include <vector>

namespace xps2img {

class Package;

// One image to convert through a profile to sRGB PNG, and what came of it.
struct ImageConversion {
    std::string name;    // the image part
    std::string profile; // its profile's bytes
    std::string png;     // the converted image; empty when it could not be
    std::string message; // then why
    bool cmyk = false;   // it was a CMYK JPEG (CmykJpeg.h)
};

// Converts each image, as stored in the package, on up to threads at once:
// decodes and conversions are most of the check of a package with many such
// images, and nothing renders meanwhile. Each thread has a MuPDF cloned from
// the package's (when its context has locks; else all is done here) and a
// reader of the zip of its own. The package is not changed.
void convertImages(Package& package, std::vector<ImageConversion>& conversions, int threads);

} // namespace xps2img
