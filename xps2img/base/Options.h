#pragma once

// What a run is asked to do, as every wing reads it, and the names it gives
// its files. The command line that fills it is read on top (CommandLine.h).

#include <stdexcept>
#include <string>
#include <vector>

namespace xps2img {

enum class Format { Jpeg, Png, Pdf };

// JPEG chroma subsampling: 4:4:4 keeps colour at full resolution (see output/JpegSettings.h).
enum class Subsampling { S444, S422, S420 };

// One item of a -p list: "7" is {7, 7}, "1-3" is {1, 3}, "10-" is {10, 0} (to the end).
struct PageSpan {
    int first = 1;
    int last = 0;
    bool operator==(const PageSpan&) const = default;
};

struct Options {
    std::string input; // the document being converted: inputs[0] until the run picks another
    std::vector<std::string> inputs; // every document of the run, in command-line order
    std::string outdir;
    bool outdirGiven = false; // -o: every other argument is an input
    std::string prefix;
    bool prefixGiven = false;
    Format format = Format::Jpeg;
    double dpi = 300; // may be fractional (-d 72.5)
    bool dpiGiven = false;
    int maxWidth = 0;  // -W: 0 for no bound
    int maxHeight = 0; // -H: 0 for no bound
    bool gray = false;
    bool progressive = false;
    bool optimize = false;
    Subsampling subsampling = Subsampling::S444;
    bool pad = false;
    bool json = false;
    bool progress = true; // --no-progress clears it; shown only on a terminal anyway
    int quality = 90;
    int pngLevel = 1;            // zlib's: the fastest that still compresses (bench/run-bench.sh)
    std::vector<PageSpan> pages; // empty: every page
    // --blank-pages (not in --help): with -f pdf, pages that are written as
    // blank pages of their size and reported as failed, without being read.
    std::vector<int> blankPages;
    int threads = 0;       // 0: one per core
    int pageTimeout = 120; // seconds a page may take to read or to draw; 0: no limit
    int memoryLimit = 0;   // megabytes MuPDF may hold; 0: from the machine's memory
    bool help = false;
    bool version = false;
};

// The largest image side written, in pixels (JPEG's own limit).
constexpr int kMaxImageSide = 65500;

// A command line that cannot be run as given; what() is the reason, for the user.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whole decimal numbers only: no sign, no spaces, no trailing text. Returns
// false for anything else or for a value beyond int.
bool parseWholeNumber(const std::string& text, int& value);

// Parses a -p value such as "1-3,7,10-". Throws UsageError.
std::vector<PageSpan> parsePageList(const std::string& text);

// The page numbers (1-based, ascending, each once) that the spans select in a
// document of pageCount pages; every page when spans is empty. A page beyond
// the document is a usage error.
std::vector<int> selectPages(const std::vector<PageSpan>& spans, int pageCount);

// FILE "-": the document comes on standard input.
inline constexpr const char* kStandardInput = "-";

// The prefix used without -i: the input's file name without its extension, and
// "-"; "stdin-" for standard input.
std::string defaultPrefix(const std::string& input);

// The name of page n's output file inside OUTDIR. padWidth is the least number
// of digits (zeros in front): 0 or 1 for none.
std::string outputName(const std::string& prefix, int page, Format format, int padWidth = 0);

// The digits of pageCount: the page numbers' width under --pad.
int pageNumberWidth(int pageCount);

// Options for converting one document of the run: input and prefix set for it.
Options forDocument(const Options& run, const std::string& input);

const char* formatExtension(Format format);

// The PDF's name inside OUTDIR: PREFIX.pdf with -i, else the input's name
// without its extension ("report.xps" → "report.pdf").
std::string pdfName(const Options& options);

} // namespace xps2img
