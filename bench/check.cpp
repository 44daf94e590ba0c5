// The time before the first page: the package read, checked and corrected
// (DocumentSource) on one document, on each thread count given. Prints the
// median of REPEAT runs (default 7) for each.
//
//   xps2img_check_bench FILE THREADS...
#include "base/Locks.h"
#include "base/MuPdf.h"
#include "package/DocumentSource.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace xps2img;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    const char* repeat = std::getenv("REPEAT");
    const int runs = std::max(1, repeat ? std::atoi(repeat) : 7);
    if (argc < 3) {
        std::fprintf(stderr, "usage: [REPEAT=N] xps2img_check_bench FILE THREADS...\n");
        return 2;
    }
    Locks locks;
    const ContextPtr ctx(nullptr, fz_new_context(nullptr, locks.context(), FZ_STORE_DEFAULT));
    fz_set_warning_callback(
        ctx.get(), [](void*, const char*) {}, nullptr);
    for (int arg = 2; arg < argc; ++arg) {
        const int threads = std::atoi(argv[arg]);
        std::vector<double> seconds;
        try {
            for (int run = 0; run < runs; ++run) {
                const Clock::time_point start = Clock::now();
                const DocumentSource source(ctx.get(), argv[1], PackageLimits{}, threads);
                seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
        } catch (const PackageError& error) {
            std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
            return 1;
        }
        std::sort(seconds.begin(), seconds.end());
        std::printf("threads %d: check %.1f ms (median of %d)\n", threads,
                    seconds[seconds.size() / 2] * 1000, runs);
    }
    return 0;
}
