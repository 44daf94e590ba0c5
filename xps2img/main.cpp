// The command line: help, version and usage errors here; the conversion
// itself in Converter.cpp.
#include "Converter.h"
#include "ExitCode.h"
#include "OutputDir.h"

#include <cstdio>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace xps2img;

int usageError(std::FILE* err, const std::string& reason)
{
    std::fputs(usageText().c_str(), err);
    std::fprintf(err, "xps2img: %s\nTry 'xps2img --help' for more information.\n", reason.c_str());
    return ExitUsage;
}

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    Options options;
    try {
        options = parseCommandLine(args);
    } catch (const UsageError& error) {
        return usageError(err, error.what());
    }
    if (options.help) {
        std::fputs(helpText().c_str(), out);
        return ExitOk;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), out);
        return ExitOk;
    }
    Reporter reporter(err);
    try {
        return convert(options, reporter);
    } catch (const UsageError& error) {
        return usageError(err, error.what());
    } catch (const std::bad_alloc&) {
        reporter.about(options.input, 0, {"not enough memory"});
    } catch (const std::exception& error) {
        reporter.about(options.input, 0, {error.what()});
    }
    return ExitPagesFailed;
}

} // namespace

int main(int argc, char** argv)
{
    // glibc gives each allocating thread an arena of its own, each reserving
    // 64 MB of address space: under a limit on the address space (ulimit -v),
    // the arenas of 15 workers took more of it than their pages did, and pages
    // failed that fit. MuPDF allocates under its own lock anyway; two arenas
    // cost no time measured at -j15 (bench/).
    mallopt(M_ARENA_MAX, 2);
    try {
        installTerminationCleanup();
        const std::vector<std::string> args(argv + 1, argv + argc);
        return runCommandLine(args, stdout, stderr);
    } catch (const std::bad_alloc&) {
        std::fputs("xps2img: not enough memory\n", stderr);
        return ExitPagesFailed;
    }
}
