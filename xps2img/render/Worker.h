#pragma once

#include "base/Locks.h"
#include "base/MuPdf.h"
#include "output/Encoders.h"
#include "output/OutputDir.h"
#include "output/PngWriter.h"
#include "render/PageJob.h"
#include "render/RunState.h"
#include "render/Schedule.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace xps2img {

// One page from its display list to its file. A page is cut into slices of
// whole JPEG bands (Encoders.h), or of rows for PNG (PngWriter.h); whichever
// workers are free draw a slice each into a pixmap of their own and encode it
// at once, while its rows are still in the cache, and the worker that ends the
// last slice joins them and writes the file. A page whose image cannot be made
// of independent pieces (a progressive JPEG, or one with tables made for it),
// or whose whole image would be too big to hold, is one slice: its worker draws
// it in strips straight into its file.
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
    std::mutex lock;
    char failure[512] = {};

    // The Schedule's: the next page in its queue, the next slice to hand out.
    PageWork* next = nullptr;
    int nextSlice = 0;
};

// What every JPEG of this run is made with, at this density.
JpegSettings jpegSettings(const Options& options, int dpi);

// One renderer: its own context (a clone of the main one, with a glyph cache
// of its own), its pixmap for slices and strips (kept from page to page while
// the size stays the same) and its encoders. It lives for the whole run, from
// document to document, so its glyph cache is filled once.
class Worker {
public:
    // Throws when the context cannot be made.
    Worker(Locks& locks, fz_context* main);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Does one slice of the schedule; the worker that does a page's last
    // slice writes the page, deletes it and tells the schedule.
    void serve(Schedule& schedule, const Schedule::Task& task) noexcept;

    // The document whose pages come next.
    void attach(RunState& run) noexcept;

private:
    // Draws and encodes one slice; a failure is kept for the page's end.
    void drawSlice(PageWork& work, int slice) noexcept;
    void encodeSlice(PageWork& work, int slice, const fz_pixmap* pix);
    // Joins the encoded slices and writes the file.
    void finish(PageWork& work) noexcept;
    // Draws and writes a page of one slice in strips.
    void drawInStrips(const PageWork& work);

    // Runs one step of a page, hands its failure to failed (its text, and
    // whether the output could not be written), and tells the MuPDF errors
    // it recovered from as warnings.
    template <class Step, class Failed>
    void guarded(const PageJob& job, Step&& step, Failed&& failed) noexcept;
    // Reports the page as failed.
    void failed(const PageJob& job, const char* text, bool output) noexcept;
    void written(const PageJob& job, const std::string& name) noexcept;
    [[noreturn]] void raise(const char* what) const;
    fz_pixmap* pixmap(int width, int rows, int dpi);
    // Draws the page into pix; throws PageError when it fails, ran out of
    // time or left part of the page undrawn.
    void draw(const PageJob& job, fz_pixmap* pix);

    RunState* m_run = nullptr;
    WorkerLocks m_locks; // outlives the context
    ContextPtr m_ctx;
    PixmapPtr m_pixmap;
    int m_rows = 0;
    JpegBandEncoder m_jpeg;
    PngSliceEncoder m_png;
    ContextMessages m_messages;
    Caught m_caught;
    fz_cookie m_cookie{}; // of the slice being drawn: its errors
};

} // namespace xps2img
