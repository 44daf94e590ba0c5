#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <iterator>
#include <map>
#include <set>

#include <mupdf/fitz/version.h>
#include <turbojpeg.h>

namespace xps2img {

namespace {

constexpr int kMaxDpi = 2400;
constexpr int kMaxThreads = 1024;
constexpr int kMaxPageTimeout = 86400;
constexpr int kMinMemoryLimit = 64;
constexpr int kMaxMemoryLimit = 1 << 30;

// The long options that are switches, and the field each one sets.
struct LongFlag {
    const char* name;
    bool Options::*field;
    bool value;
};
constexpr LongFlag kLongFlags[] = {
    {"--gray", &Options::gray, true},         {"--progressive", &Options::progressive, true},
    {"--optimize", &Options::optimize, true}, {"--pad", &Options::pad, true},
    {"--json", &Options::json, true},         {"--no-progress", &Options::progress, false},
};

Subsampling parseSubsampling(const std::string& value)
{
    if (value == "444")
        return Subsampling::S444;
    if (value == "422")
        return Subsampling::S422;
    if (value == "420")
        return Subsampling::S420;
    throw UsageError("--subsampling: must be 444, 422 or 420, not '" + value + "'");
}

int parseBounded(const std::string& option, const std::string& value, int low, int high,
                 const char* what)
{
    int number = 0;
    if (!parseWholeNumber(value, number) || number < low || number > high)
        throw UsageError(option + ": " + what + " must be a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not '" + value +
                         "'");
    return number;
}

// -d: digits with an optional fraction ("300", "72.5"), as pdftoppm and mutool take it.
double parseDpi(const std::string& value)
{
    const size_t point = value.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    double dpi = 0;
    const bool wellFormed = point == std::string::npos
                                ? digits(value)
                                : digits(std::string_view(value).substr(0, point)) &&
                                      digits(std::string_view(value).substr(point + 1));
    if (wellFormed)
        std::from_chars(value.data(), value.data() + value.size(), dpi);
    if (!(dpi >= 1 && dpi <= kMaxDpi))
        throw UsageError("-d: the resolution must be a number from 1 to " +
                         std::to_string(kMaxDpi) + ", not '" + value + "'");
    return dpi;
}

Format parseFormat(const std::string& value)
{
    std::string name = value;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "jpeg" || name == "jpg")
        return Format::Jpeg;
    if (name == "png")
        return Format::Png;
    if (name == "pdf")
        return Format::Pdf;
    throw UsageError("-f: the format must be jpeg (or jpg), png or pdf, not '" + value + "'");
}

// The highest page number a -p list names: the output name that is longest
// whatever the document's page count turns out to be.
int highestNamedPage(const std::vector<PageSpan>& spans)
{
    int highest = 1;
    for (const PageSpan& span : spans)
        highest = std::max({highest, span.first, span.last});
    return highest;
}

// A name longer than a directory entry can hold would fail only after its
// page was rendered; it is refused before anything is read.
void checkNameLength(const Options& options, const std::string& input)
{
    const Options document = forDocument(options, input);
    const std::string name =
        options.format == Format::Pdf
            ? pdfName(document)
            : outputName(document.prefix, highestNamedPage(options.pages), options.format);
    if (name.size() <= NAME_MAX)
        return;
    const std::string what = options.prefixGiven ? "-i: the prefix" : "'" + input + "': the name";
    const char* whose = options.format == Format::Pdf ? "the PDF's name" : "the images' names";
    throw UsageError(what + " is too long for " + whose + ": '" + name + "' would be " +
                     std::to_string(name.size()) + " bytes, and a file name can have at most " +
                     std::to_string(NAME_MAX));
}

// "3,7": the page numbers, in any order.
std::vector<int> parseBlankPages(const std::string& text)
{
    std::vector<int> pages;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        int page = 0;
        if (!parseWholeNumber(item, page) || page < 1)
            throw UsageError("--blank-pages: '" + item + "' is not a page number");
        pages.push_back(page);
        start = comma + 1;
    }
    return pages;
}

} // namespace

Options parseCommandLine(const std::vector<std::string>& args)
{
    Options options;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg[1] == '-') {
            // "--name", or "--name VALUE" / "--name=VALUE" for those that take a value.
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            if (name == "--subsampling" || name == "--page-timeout" || name == "--memory-limit" ||
                name == "--png-level" || name == "--blank-pages") {
                std::string value;
                if (equals != std::string::npos)
                    value = arg.substr(equals + 1);
                else if (i + 1 < args.size())
                    value = args[++i];
                else
                    throw UsageError(name + ": missing value");
                if (name == "--subsampling")
                    options.subsampling = parseSubsampling(value);
                else if (name == "--png-level")
                    options.pngLevel = parseBounded(name, value, 0, 9, "the level");
                else if (name == "--blank-pages")
                    options.blankPages = parseBlankPages(value);
                else if (name == "--page-timeout")
                    options.pageTimeout =
                        parseBounded(name, value, 0, kMaxPageTimeout, "the time in seconds");
                else
                    options.memoryLimit = parseBounded(name, value, kMinMemoryLimit,
                                                       kMaxMemoryLimit, "the limit in megabytes");
                continue;
            }
            const auto flag = std::find_if(std::begin(kLongFlags), std::end(kLongFlags),
                                           [&name](const LongFlag& f) { return name == f.name; });
            if (flag == std::end(kLongFlags))
                throw UsageError("unknown option '" + arg + "'");
            if (equals != std::string::npos)
                throw UsageError(name + ": takes no value");
            options.*(flag->field) = flag->value;
            continue;
        }
        const std::string option = arg.substr(0, 2);
        if (std::string("fdiqpjoWH").find(arg[1]) == std::string::npos)
            throw UsageError("unknown option '" + arg + "'");
        // The value is the rest of the argument ("-d300") or the next argument ("-d 300").
        std::string value;
        if (arg.size() > 2) {
            value = arg.substr(2);
        } else {
            if (i + 1 >= args.size())
                throw UsageError(option + ": missing value");
            value = args[++i];
        }
        switch (arg[1]) {
        case 'f':
            options.format = parseFormat(value);
            break;
        case 'd':
            options.dpi = parseDpi(value);
            options.dpiGiven = true;
            break;
        case 'W':
            options.maxWidth = parseBounded(option, value, 1, kMaxImageSide, "the width");
            break;
        case 'H':
            options.maxHeight = parseBounded(option, value, 1, kMaxImageSide, "the height");
            break;
        case 'o':
            options.outdir = value;
            options.outdirGiven = true;
            break;
        case 'q':
            options.quality = parseBounded(option, value, 1, 100, "the quality");
            break;
        case 'j':
            options.threads = parseBounded(option, value, 1, kMaxThreads, "the thread count");
            break;
        case 'p':
            options.pages = parsePageList(value);
            break;
        case 'i':
            // The prefix becomes part of a file name inside OUTDIR; a slash would
            // put the output somewhere else.
            if (value.find('/') != std::string::npos)
                throw UsageError("-i: the prefix must not contain '/': '" + value + "'");
            options.prefix = value;
            options.prefixGiven = true;
            break;
        }
    }
    if (options.help || options.version)
        return options;
    if (options.outdirGiven) {
        if (files.empty())
            throw UsageError("missing FILE");
        options.inputs = files;
    } else {
        if (files.size() < 2)
            throw UsageError(files.empty() ? "missing FILE and OUTDIR" : "missing OUTDIR");
        if (files.size() > 2)
            throw UsageError("unexpected argument '" + files[2] + "'");
        options.inputs = {files[0]};
        options.outdir = files[1];
    }
    if (options.outdir.empty())
        throw UsageError("OUTDIR is empty");
    if (!options.blankPages.empty() && options.format != Format::Pdf)
        throw UsageError("--blank-pages: only with -f pdf");
    if (options.format == Format::Pdf && options.prefixGiven && options.prefix.empty())
        throw UsageError("-i: the PDF's name must not be empty");
    if (std::find(options.inputs.begin(), options.inputs.end(), "") != options.inputs.end())
        throw UsageError("FILE is empty");
    if (options.prefixGiven && options.inputs.size() > 1)
        throw UsageError("-i: one prefix cannot name the pages of " +
                         std::to_string(options.inputs.size()) +
                         " documents; without -i each document's pages are named after it");
    // Two documents with one name would overwrite each other's pages.
    std::map<std::string, const std::string*> byPrefix;
    for (const std::string& input : options.inputs) {
        checkNameLength(options, input);
        const auto [seen, added] = byPrefix.emplace(defaultPrefix(input), &input);
        if (!added)
            throw UsageError("'" + *seen->second + "' and '" + input +
                             "' would write the same image names (" + seen->first +
                             "1...); convert them into different folders");
    }
    return forDocument(options, options.inputs.front());
}

std::string usageText()
{
    return "Usage: xps2img [OPTIONS] FILE OUTDIR [OPTIONS]\n"
           "       xps2img [OPTIONS] -o OUTDIR FILE...\n";
}

std::string helpText()
{
    return usageText() +
           "Render every page of the XPS or OpenXPS document FILE into OUTDIR,\n"
           "one image per page: OUTDIR/PREFIX1.jpeg, OUTDIR/PREFIX2.jpeg ... PREFIXN.jpeg.\n"
           "Page numbers are not padded with zeros unless --pad is given. FILE is read as\n"
           "an XPS package whatever its name ends with.\n"
           "\n"
           "With -o OUTDIR, every other argument is a document to convert, one after the\n"
           "other in one run; each document's pages are named after it (its name without\n"
           "the extension, followed by '-'), and a document that fails does not stop the\n"
           "others.\n"
           "\n"
           "Options:\n"
           "  -o OUTDIR    the output folder; every other argument is an input FILE\n"
           "  -f FORMAT    jpeg (the default; also jpg), png or pdf, in any case; png\n"
           "               files end in .png. pdf writes one PDF for the document,\n"
           "               OUTDIR/PREFIX.pdf (without -i, FILE's name without its\n"
           "               extension), its text kept as text, each page at its own size;\n"
           "               a page that fails is a blank page there\n"
           "  -d DPI       resolution in dots per inch, 1 to 2400 (default 300), for\n"
           "               example 300 or 72.5; a page's pixel size is its size in inches\n"
           "               times DPI, rounded\n"
           "  -W PIXELS    fit every page into this width, aspect kept (1 to 65500)\n"
           "  -H PIXELS    fit every page into this height; with -W, into that box. The\n"
           "               resolution is then the largest that fits, or DPI when -d is\n"
           "               given and smaller\n"
           "  -i PREFIX    start of every output name (default: FILE's name without its\n"
           "               extension, followed by '-'); it must not contain '/'; only\n"
           "               with a single FILE\n"
           "  -q QUALITY   JPEG quality, 1 to 100 (default 90)\n"
           "  --png-level LEVEL\n"
           "               PNG compression, 0 (none, fastest) to 9 (smallest, slowest);\n"
           "               default 1\n"
           "  --gray       greyscale images: one channel, not three equal ones\n"
           "  --progressive  progressive JPEG (default: baseline)\n"
           "  --optimize   JPEG Huffman tables made for each image: smaller, a little slower\n"
           "  --subsampling 444|422|420\n"
           "               JPEG chroma subsampling (default 444: colour kept at full\n"
           "               resolution, so coloured text stays crisp)\n"
           "  --pad        zero-pad page numbers to the width of the page count (p-01 ...\n"
           "               p-12)\n"
           "  -p PAGES     only these pages, for example 1-3,7,10- (default: all)\n"
           "  -j THREADS   pages rendered and encoded at the same time (default: one per\n"
           "               CPU this process may use, fewer when memory is short); with\n"
           "               several documents, several are rendered at once and share them\n"
           "  --json       report on standard output, one JSON object a line: one for\n"
           "               every page as it ends (type \"page\", input, page, output,\n"
           "               width, height (pixels; for pdf, points), ms, ok, error when\n"
           "               not ok, warning_count and warnings: what could not be drawn as\n"
           "               the file says) and one for\n"
           "               every document at its end (type \"document\", input, pages,\n"
           "               written, failed, ms, exit, ok, and error when it failed as a\n"
           "               whole). A byte of a file name that is not UTF-8 is written as\n"
           "               \\udcXX (XX: the byte), as Python's surrogateescape reads it,\n"
           "               so the name comes back as the bytes on disk\n"
           "  --no-progress  no progress line; it is shown only when standard error is a\n"
           "               terminal: one line per document, pages done and pages per\n"
           "               second, cut to the terminal's width\n"
           "  --page-timeout SECONDS\n"
           "               a page that takes longer than this to read or to draw is\n"
           "               stopped and fails, and so does opening a document; the others\n"
           "               are still written (default 120; 0: no limit)\n"
           "  --memory-limit MB\n"
           "               memory the renderers share; a page that needs more than its\n"
           "               share fails (default: half the machine's memory, or three\n"
           "               quarters of ulimit -v when that is lower; at least 64)\n"
           "  -h, --help   show this text and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Documents are read and drawn in separate renderer processes that can write\n"
           "only into OUTDIR, open no network connection and start no program. When a\n"
           "renderer crashes, runs out of time or of memory, the page it was on fails\n"
           "with a line saying why (the document, when it was still being opened), and\n"
           "a fresh renderer goes on with the other pages.\n"
           "\n"
           "Each image is written to OUTDIR without a name and gets its name only when\n"
           "complete; an existing file with the output name is replaced. On a file\n"
           "system that has no files without a name (some FUSE and network ones), it is\n"
           "written under a hidden name, .xps2img-XXXXXX.part, removed when the run ends\n"
           "or is interrupted (SIGINT, SIGTERM, SIGHUP) but left behind when the process\n"
           "is killed (SIGKILL) or crashes. A page that fails leaves no file; the others\n"
           "are still written. The output names (PREFIX, page number, extension) must fit\n"
           "in a file name (255 bytes). FILE must be a regular file.\n"
           "\n"
           "Exit codes (with several documents, the largest of theirs):\n"
           "  0  every page written\n"
           "  1  some pages failed, the others were written\n"
           "  2  usage error (nothing written); with several documents, also a page list\n"
           "     that does not fit one of them (the others are written)\n"
           "  3  the document cannot be opened\n"
           "  4  the output cannot be written\n";
}

std::string versionText()
{
    return std::string("xps2img ") + XPS2IMG_VERSION + " (MuPDF " + FZ_VERSION +
           ", libjpeg-turbo TurboJPEG)\n";
}

} // namespace xps2img
