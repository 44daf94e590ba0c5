#pragma once

namespace xps2img {

class Package;

// Corrects what Debian's MuPDF 1.21 cannot draw: colours given through an
// embedded ICC profile or in scRGB become sRGB (ContextColor.h), and so do JPEG,
// PNG and TIFF images with a profile of their own (ImageProfiles.h; CmykJpeg.h
// for CMYK JPEG) or given one by ColorConvertedBitmap, as PNG
// (ProfiledImage.h); a profile of sRGB's colours leaves its images as they are.
// (JPEG XR images are decoded as the pages draw them: JxrOnDraw.h.) Packages
// without any pay a look at each part's name and content type, at the first
// bytes of their images (a TIFF's directory) and at their markup.
// What cannot be corrected is noted on the page parts that use it (on the
// part itself when no page names it).
// With imagesChecked, imagesAsTheyAre found nothing: only colours are looked at.
// Images are converted on up to threads at once.
void correctForDrawing(Package& package, bool imagesChecked = false, int threads = 1);

// Whether correctForDrawing leaves every image as it is, and says nothing of
// any: the package holds no image with a profile other than sRGB's.
bool imagesAsTheyAre(Package& package);

} // namespace xps2img
