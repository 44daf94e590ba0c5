#include "PackageInput.h"

#include "base/MemoryBudget.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace lumenfold::fuzz {

namespace {

void ignoreMessage(void*, const char*) {}

} // namespace

fz_context* quietContext()
{
    // MuPDF allocates under a budget, as in a render process: a size that a
    // damaged image claims is refused there, and MuPDF fails cleanly, instead
    // of the system being asked for gigabytes.
    static xps2img::MemoryBudget budget(size_t{1} << 30);
    static fz_context* const ctx = [] {
        fz_context* made = fz_new_context(budget.context(), nullptr, FZ_STORE_DEFAULT);
        if (!made)
            std::abort();
        fz_set_warning_callback(made, ignoreMessage, nullptr);
        fz_set_error_callback(made, ignoreMessage, nullptr);
        return made;
    }();
    return ctx;
}

const char* packageFile(const std::uint8_t* data, size_t size)
{
    static const int fd = memfd_create("package.xps", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Truncating first drops the tail of a longer earlier input: 100 bytes, then 40, leave 40.
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    return path.c_str();
}

} // namespace lumenfold::fuzz
