#pragma once

// A render process's output file: its bytes handed to the supervisor.

#include "output/OutputDir.h"
#include "report/RenderProtocol.h"

#include <cstddef>
#include <span>
#include <string>

namespace xps2img {

// One page's image (or the PDF, page 0) while a render process makes it: its
// bytes go to the supervisor as they come, which writes them into OUTDIR and
// names the file once commit() says that it is complete. The render process
// itself holds no file and no directory. Destroyed without commit(), the
// file is never named: the supervisor drops it when the page ends.
class PageFile {
public:
    // path: the file's name in OUTDIR, for messages.
    PageFile(RenderReportPipe& supervisor, int page, std::string path)
        : m_supervisor(supervisor)
        , m_page(page)
        , m_path(std::move(path))
    {
    }

    // 0, or the errno of the hand-over (EPIPE: the supervisor is gone).
    int send(const void* data, size_t size) noexcept;
    void write(const void* data, size_t size);                          // throws OutputError
    void write(std::span<const std::span<const unsigned char>> pieces); // throws OutputError
    void commit();                                                      // throws OutputError
    [[noreturn]] void fail(const std::string& action, int error) const; // throws OutputError

private:
    RenderReportPipe& m_supervisor;
    int m_page;
    std::string m_path;
};

} // namespace xps2img
