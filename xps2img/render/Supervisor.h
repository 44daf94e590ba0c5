#pragma once

// The run as started: documents scheduled over render processes, their
// faults told, the report and the exit code.

#include "base/Options.h"

#include <cstdio>
#include <string>
#include <vector>

namespace xps2img {

// xps2img as started: it parses nothing of a package. It opens each input and
// OUTDIR, runs the documents' pages in render processes (RenderProcess.h),
// several documents at once within the thread budget, kills a process whose
// page runs past the time budget, and turns every way a process can end (its
// exit code, a signal, a broken report) into lines and exit codes; a fresh
// process goes on with the pages that are left. It writes every line, the
// --json report, the progress line and the exit code, and every file in
// OUTDIR from the bytes the render processes hand over.
struct SupervisorSetup {
    std::string program;                  // the path that starts a render process
    std::vector<std::string> commandLine; // the arguments as given
    std::FILE* out = stdout;              // the --json report
    std::FILE* err = stderr;              // the messages and the progress line
    int pageReportFd = -1;                // "page DONE TOTAL" lines, or -1
    std::string usage;                    // the usage lines, before a usage error
};

// Runs the documents of options (parsed from setup.commandLine) and returns
// the run's exit code. On SIGINT, SIGTERM or SIGHUP, or when the report's
// reader is gone, it ends the render processes and then ends itself by that
// signal, as a shell loop expects.
int supervise(const Options& options, const SupervisorSetup& setup);

} // namespace xps2img
