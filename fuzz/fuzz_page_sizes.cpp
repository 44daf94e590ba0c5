// xps2img's page-size reader on any file given to xps2img, run as xps2img runs
// it: MuPDF opens the package and counts its pages, then readPageSizes walks
// the same file for the exact sizes. The input is the whole package file.
#include "PackageMutator.h"
#include "PageSizes.h"

#include <mupdf/fitz.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// MuPDF's XPS handler, opened whatever the file is called, as xps2img does.
extern "C" fz_document* xps_open_document_with_stream(fz_context* ctx, fz_stream* file);

namespace {

// MuPDF's warnings on broken packages would drown the fuzzer's output.
void ignoreMessage(void*, const char*) {}

fz_context* context()
{
    static fz_context* const ctx = [] {
        fz_context* made = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        if (!made)
            std::abort();
        fz_set_warning_callback(made, ignoreMessage, nullptr);
        fz_set_error_callback(made, ignoreMessage, nullptr);
        return made;
    }();
    return ctx;
}

// readPageSizes takes a file name: the input goes into an anonymous memory
// file, named through /proc so nothing is left on disk.
const std::string& inputFile(const std::uint8_t* data, std::size_t size)
{
    static const int fd = memfd_create("package.xps", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    return path;
}

int mupdfPageCount(fz_context* ctx, const char* path)
{
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    int count = -1;
    fz_var(stream);
    fz_var(doc);
    fz_var(count);
    fz_try(ctx)
    {
        stream = fz_open_file(ctx, path);
        doc = xps_open_document_with_stream(ctx, stream);
        count = fz_count_pages(ctx, doc);
    }
    fz_always(ctx)
    {
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        count = -1;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fz_context* ctx = context();
    const std::string& path = inputFile(data, size);
    const int pageCount = mupdfPageCount(ctx, path.c_str());
    // xps2img asks for the exact sizes only of a document MuPDF could open.
    if (pageCount > 0)
        (void)xps2img::readPageSizes(ctx, path.c_str(), pageCount);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(std::uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    return lumenfold::fuzz::mutatePackage(data, size, maxSize, seed);
}
