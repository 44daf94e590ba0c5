// How a page is cut into slices, and the settings its JPEG is made with.
#include "render/PageWork.h"

#include <cstdio>

namespace xps2img {

namespace {

// A page's image is made of slices up to this size; a bigger page is drawn
// in strips by one worker, so one huge page cannot exhaust memory with its
// encoded slices however many workers run. Strips are as high as slices: a
// page is cut in the same places whichever way it goes, and MuPDF draws the
// edges of shapes a little differently when it is cut elsewhere.
constexpr size_t kWholePageBytes = size_t{256} << 20;

} // namespace

JpegSettings jpegSettings(const Options& options, int dpi)
{
    JpegSettings settings;
    settings.quality = options.quality;
    settings.dpi = dpi;
    settings.gray = options.gray;
    settings.progressive = options.progressive;
    settings.optimize = options.optimize;
    settings.subsampling = options.subsampling;
    return settings;
}

PageWork::PageWork(PageJob prepared, const Options& options)
    : job(std::move(prepared))
{
    const JpegSettings settings = jpegSettings(options, job.dpi);
    const bool jpeg = options.format == Format::Jpeg;
    const size_t stride = static_cast<size_t>(job.width) * settings.components();
    inStrips = stride * static_cast<size_t>(job.height) > kWholePageBytes ||
               (jpeg && !settings.bandable());
    sliceRows = jpeg ? JpegBands::rowsPerBand(job.width, settings) * kBandsPerSlice
                     : pngSliceRows(job.width, settings.components());
    if (!inStrips) {
        slices = (job.height + sliceRows - 1) / sliceRows;
        if (jpeg)
            segments.resize(static_cast<size_t>(JpegBands::count(job.width, job.height, settings)));
        else
            png.resize(static_cast<size_t>(slices));
    }
    remaining = slices;
}

void PageWork::fail(const char* text) noexcept
{
    std::lock_guard guard(lock);
    if (!failure[0])
        std::snprintf(failure, sizeof failure, "%s", text);
}

} // namespace xps2img
