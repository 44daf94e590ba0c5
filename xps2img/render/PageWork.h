#pragma once

// A page on its way from its display list to its file, as the schedule hands
// its slices out and the workers draw them.
#include "base/DecodeOnce.h"
#include "base/Options.h"
#include "output/Encoders.h"
#include "output/PngWriter.h"
#include "render/PageJob.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace xps2img {

// JPEG bands a slice: one, about 2 MB of samples, drawn and encoded while
// they are in the cache.
constexpr int kBandsPerSlice = 1;

// A page is cut into slices of whole JPEG bands (Encoders.h), or of rows for
// PNG (PngWriter.h); whichever workers are free draw a slice each into a
// pixmap of their own and encode it at once, while its rows are still in the
// cache, and the worker that ends the last slice joins them and writes the
// file. A page whose image cannot be made of independent pieces (a progressive
// JPEG, or one with tables made for it), or whose whole image would be too big
// to hold, is one slice: its worker draws it in strips straight into its file.
struct PageWork {
    PageWork(PageJob prepared, const Options& options); // throws std::bad_alloc
    PageWork(const PageWork&) = delete;
    PageWork& operator=(const PageWork&) = delete;

    // The first failure of a slice, told once, when the page ends.
    void fail(const char* text) noexcept;

    PageJob job;
    bool inStrips = false;
    int sliceRows = 0;
    int slices = 1;
    std::vector<unsigned char> header;                // JPEG: band 0's header
    std::vector<std::vector<unsigned char>> segments; // JPEG: one a band
    std::vector<PngSlice> png;                        // PNG: one a slice
    std::atomic<int> remaining{0};                    // slices not yet done
    std::atomic<bool> skipped{false};                 // a slice came after the output failed
    DecodeOnce decodes;                               // the page's images, for its slices
    std::mutex lock;
    char failure[512] = {};

    // The Schedule's: the next page in its queue, the next slice to hand out.
    PageWork* next = nullptr;
    int nextSlice = 0;
};

// What every JPEG of this run is made with, at this density.
JpegSettings jpegSettings(const Options& options, int dpi);

} // namespace xps2img
