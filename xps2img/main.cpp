// The command line: help, version and usage errors here; the conversion
// itself in Converter.cpp.
#include "Converter.h"
#include "DocumentLog.h"
#include "ExitCode.h"
#include "OutputDir.h"

#include <algorithm>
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

// One document of the run (alone: its only one); never throws, so one
// document's failure cannot stop the others.
int convertOne(Converter& converter, const Options& run, const std::string& input,
               const Converter::RunSoFar& soFar, bool alone, Reporter& reporter, std::FILE* out,
               std::FILE* err, ProgressLine& progress)
{
    const Options options = forDocument(run, input);
    int exitCode = ExitPagesFailed;
    try {
        DocumentLog log(input, options.json ? out : nullptr, progress);
        try {
            exitCode = converter.convert(options, log, soFar);
        } catch (const UsageError& error) {
            // The page list does not fit this document. Alone, that is the
            // command line's fault; among several, this document's.
            if (alone)
                usageError(err, error.what());
            else
                reporter.about(input, 0, {error.what()});
            log.documentFailed(error.what());
            exitCode = ExitUsage;
        } catch (const std::bad_alloc&) {
            reporter.about(input, 0, {"not enough memory"});
            log.documentFailed("not enough memory");
        } catch (const std::exception& error) {
            reporter.about(input, 0, {error.what()});
            log.documentFailed(error.what());
        }
        log.finish(exitCode);
    } catch (const std::bad_alloc&) { // not even the log could be made
        reporter.about(input, 0, {"not enough memory"});
    }
    return exitCode;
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
    ProgressLine progress(ProgressLine::terminalFor(err, options.progress));
    Reporter reporter(err, &progress);
    Converter converter(reporter, options);
    int worst = ExitOk; // the exit codes grow with how much went wrong
    // Each document's options are a copy of the run's: without the list of
    // inputs, or a run of many documents would copy it once for each.
    const std::vector<std::string> inputs = std::move(options.inputs);
    options.inputs.clear();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Converter::RunSoFar soFar{worst, inputs.size() - i - 1};
        worst = std::max(worst, convertOne(converter, options, inputs[i], soFar, inputs.size() == 1,
                                           reporter, out, err, progress));
    }
    return worst;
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
