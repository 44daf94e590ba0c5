#pragma once

#include "Options.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace xps2img {

// Where the converter's messages go, one whole line at a time, from any thread.
class Reporter {
public:
    using Sink = std::function<void(const std::string& line)>;
    explicit Reporter(Sink sink)
        : m_sink(std::move(sink))
    {
    }
    void line(const std::string& text);

private:
    std::mutex m_lock;
    Sink m_sink;
};

// Renders the pages that options select into OUTDIR and returns the exit code
// (ExitCode.h). Throws UsageError for a page list that does not fit the
// document; reports every other failure through reporter.
int convert(const Options& options, Reporter& reporter);

// The whole program after argument decoding: help and version go to out,
// usage errors and every failure to err. Returns the exit code.
int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The largest image side written, in pixels (JPEG's own limit).
constexpr int kMaxImageSide = 65500;

} // namespace xps2img
