#pragma once

#include "Encoders.h"
#include "Locks.h"
#include "MuPdf.h"
#include "OutputDir.h"
#include "PageJob.h"
#include "RunState.h"
#include "Schedule.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace xps2img {

class PixmapPool;

// One page from its display list to its file. A JPEG page that fits in one
// pixmap is rendered once, then its bands (Encoders.h) are encoded by
// whichever workers are free, so that a document with few pages still keeps
// every core busy; the worker that encodes the last band joins them and
// writes the file.
struct PageWork {
    PageWork(PageJob prepared, PixmapPool& pixmaps);
    ~PageWork(); // the pixmap goes back to the pool
    PageWork(const PageWork&) = delete;
    PageWork& operator=(const PageWork&) = delete;

    PageJob job;
    PixmapPool& pool;
    fz_pixmap* pixmap = nullptr; // the whole page, from the pool
    std::optional<PageFile> file;
    std::vector<unsigned char> header;
    std::vector<std::vector<unsigned char>> segments;
    std::atomic<int> remaining{0};
    std::mutex lock;
    char failure[512] = {}; // the first band's failure, reported once

    // The Schedule's: the next page in its queue, the next band to hand out.
    PageWork* next = nullptr;
    int nextBand = 0;
};

// One renderer: its own context (a clone of the main one, with a glyph cache
// of its own), its pixmap for strips and PNG pages (kept from page to page
// while the size stays the same) and its JPEG encoder. It lives for the whole
// run, from document to document, so its glyph cache is filled once.
class Worker {
public:
    // Throws when the context or the encoder cannot be made.
    Worker(Locks& locks, fz_context* main, PixmapPool& pool);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Does one task of the schedule and tells it the outcome. The page of a
    // task that finishes it is deleted here.
    void serve(Schedule& schedule, const Schedule::Task& task) noexcept;

    // The document whose pages come next.
    void attach(RunState& run) noexcept;

private:
    // Renders the page. Returns its number of bands still to be encoded
    // (JPEG, whole page); 0 when the page is done here (written, or failed
    // and reported).
    int start(PageWork& work) noexcept;
    // Encodes one band of a rendered page; any thread's worker may.
    void encode(PageWork& work, int band) noexcept;
    // Joins the encoded bands and writes the file; then the page is done.
    // last: no page is left to render after this one.
    void finish(PageWork& work, bool last) noexcept;

    // Runs one step of a page and reports its failure, with the MuPDF errors
    // it recovered from as warnings.
    template <class Step> void guarded(const PageJob& job, Step&& step) noexcept;
    JpegSettings jpegSettings(const PageJob& job) const;
    void written(const PageJob& job, const std::string& name) noexcept;
    [[noreturn]] void raise(const char* what) const;
    fz_pixmap* pixmap(int width, int rows, int dpi);
    // Draws the page into pix; throws PageError when it fails, ran out of
    // time or left part of the page undrawn.
    void draw(const PageJob& job, fz_pixmap* pix);
    int render(PageWork& work);
    void renderPng(const PageJob& job, fz_pixmap* pix, int rows, PageFile& file);
    void renderStrips(const PageJob& job, fz_pixmap* pix, int rows, PageFile& file);

    RunState* m_run = nullptr;
    PixmapPool& m_pool;
    WorkerLocks m_locks; // outlives the context
    ContextPtr m_ctx;
    PixmapPtr m_pixmap;
    int m_rows = 0;
    JpegBandEncoder m_jpeg;
    ContextMessages m_messages;
    Caught m_caught;
    fz_cookie m_cookie{}; // of the page being drawn; the watchdog may abort it
};

} // namespace xps2img
