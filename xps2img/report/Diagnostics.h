#pragma once

// What the converter says: one whole line per message on stderr, each naming
// the file, and the page when there is one.

#include "report/Progress.h"
#include "report/RenderProtocol.h"

#include <mupdf/fitz.h>

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xps2img {

// A page could not be rendered or encoded (exit code 1).
class PageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the converter's messages go, one whole line at a time, from any thread.
// Nothing here allocates or throws, so that a failure for lack of memory can
// still be told.
class Reporter {
public:
    // out: nullptr says nothing. progress: the progress line drawn on out,
    // which each message moves down.
    explicit Reporter(std::FILE* out, ProgressLine* progress = nullptr)
        : m_out(out)
        , m_progress(progress)
    {
    }
    // In a render process: each message goes to the supervisor, which puts
    // "xps2img: FILE: page N: " in front of it itself.
    explicit Reporter(RenderReportPipe& supervisor)
        : m_out(nullptr)
        , m_progress(nullptr)
        , m_supervisor(&supervisor)
    {
    }
    void line(std::initializer_list<std::string_view> pieces) noexcept;
    // "xps2img: FILE: page N: " and the pieces; without the page when it is 0.
    void about(std::string_view file, int page,
               std::initializer_list<std::string_view> pieces) noexcept;

private:
    // One line: "xps2img: FILE: page N: " when there is a file, then the pieces.
    void write(const std::string_view* file, int page,
               std::initializer_list<std::string_view> pieces) noexcept;

    std::FILE* m_out;
    ProgressLine* m_progress;
    RenderReportPipe* m_supervisor = nullptr;
};

// What one MuPDF context says while it works on a page: its warnings go out
// at once, with the file and the page; the errors it throws are held until the
// step ends, because MuPDF recovers from many of them (those are then
// warnings) and the one that fails a page is already in that page's own
// message. listen() points the context's callbacks here.
struct ContextMessages {
    Reporter* reporter = nullptr;
    std::string_view file;
    int page = 0;
    std::vector<std::string> errors;
    // The warnings told in this step, with how often each came, and which
    // came last (the one MuPDF's own count of repeats is about).
    std::vector<std::pair<std::string, int>> warned;
    size_t latest = 0;

    // The step is over: the held errors but failure go out as warnings, and
    // the counts of repeated warnings; equal lines are told once, with their
    // count ("… repeated 3 times").
    void settle(const char* failure) noexcept;
};

void listen(fz_context* ctx, ContextMessages* messages);
void stopListening(fz_context* ctx);

} // namespace xps2img
