#include "CommandLine.h"

#include "render/Sandbox.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <string_view>

#include <mupdf/fitz/version.h>
#include <turbojpeg.h>

namespace xps2img {

namespace {

// The -d help row spells this bound out as text, so the two have to change together.
constexpr int kMaxDpi = 2400;
constexpr int kMaxThreads = 1024;
constexpr int kMaxPageTimeout = 86400;
constexpr int kMinMemoryLimit = 64;
// Counted in megabytes: 2^30 still fits an int, but the same limit in bytes is 2^50 and needs a
// 64-bit type.
constexpr int kMaxMemoryLimit = 1 << 30;

// -d: digits with an optional fraction ("300", "72.5"), as pdftoppm and mutool take it.
void readDpi(Options& options, const std::string& option, const std::string& value)
{
    // Splits at the first point, so "72.5" gives "72" and "5", while "1.2.3" leaves "2.3" as the
    // fraction and is refused for its second point.
    const size_t point = value.find('.');
    const auto digits = [](std::string_view part) {
        // all_of is true for an empty range; without the emptiness test "5.", ".5" and an empty
        // value would pass as numbers.
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Stays 0 when the value is malformed, which the range check below then refuses, so one
    // message serves both cases.
    double dpi = 0;
    const bool wellFormed = point == std::string::npos
                                ? digits(value)
                                : digits(std::string_view(value).substr(0, point)) &&
                                      digits(std::string_view(value).substr(point + 1));
    // from_chars alone would also take "1e3" and would stop quietly at the x of "300x"; checking
    // the form first rules both out. It ignores the locale, so the point is the decimal sign
    // everywhere.
    if (wellFormed)
        std::from_chars(value.data(), value.data() + value.size(), dpi);
    // A number too large for a double leaves dpi at 0 and is refused here too. Both ends are
    // allowed: 1 and 2400 pass, 0.5 and 2400.5 do not.
    if (!(dpi >= 1 && dpi <= kMaxDpi))
        throw UsageError(option + ": the resolution must be a number from 1 to " +
                         std::to_string(kMaxDpi) + ", not '" + value + "'");
    options.dpi = dpi;
    options.dpiGiven = true;
}

// The prefix becomes part of a file name inside OUTDIR; a slash would put the
// output somewhere else.
void readPrefix(Options& options, const std::string& option, const std::string& value)
{
    if (value.find('/') != std::string::npos)
        throw UsageError(option + ": the prefix must not contain '/': '" + value + "'");
    // An empty prefix is accepted at this stage, because the format may not be known yet;
    // prefixGiven tells it from a missing -i, and checkRun decides.
    options.prefix = value;
    options.prefixGiven = true;
}

// A second -p replaces the first list instead of adding to it. The document's page count is
// unknown here, so whether the pages exist cannot be checked yet.
void readPages(Options& options, const std::string&, const std::string& value)
{
    options.pages = parsePageList(value);
}

// "3,7": the page numbers, in any order.
void readBlankPages(Options& options, const std::string& option, const std::string& value)
{
    // Collected in a local list, so options changes only once every item has been accepted.
    std::vector<int> pages;
    size_t start = 0;
    // The test is <= so that the empty item after a trailing comma is still looked at and refused.
    // For "3,7" the items start at 0 and 2, and start then becomes 4, past the size of 3, which
    // ends the loop.
    while (start <= value.size()) {
        // find returns npos after the last comma; min turns that into the end of the value.
        const size_t comma = std::min(value.find(',', start), value.size());
        const std::string item = value.substr(start, comma - start);
        int page = 0;
        if (!parseWholeNumber(item, page) || page < 1)
            throw UsageError(option + ": '" + item + "' is not a page number");
        pages.push_back(page);
        start = comma + 1;
    }
    options.blankPages = pages;
}

// The spellings must be lower case: with anyCase set, readChoice folds what the user typed but not
// these names.
constexpr std::pair<const char*, Format> kFormats[] = {
    {"jpeg", Format::Jpeg}, {"jpg", Format::Jpeg}, {"png", Format::Png}, {"pdf", Format::Pdf}};
constexpr std::pair<const char*, Subsampling> kSubsamplings[] = {
    {"444", Subsampling::S444}, {"422", Subsampling::S422}, {"420", Subsampling::S420}};

// The help lines are wrapped by hand to fit in 80 columns.
const OptionRow kOptions[] = {
    {'o', nullptr, TextOption{&Options::outdir, &Options::outdirGiven}, "OUTDIR",
     "the output folder; every other argument is an input FILE"},
    {'f', nullptr,
     ChoiceOption<Format>{&Options::format, kFormats, true,
                          "the format must be jpeg (or jpg), png or pdf"},
     "FORMAT",
     "jpeg (the default; also jpg), png or pdf, in any case; png\n"
     "files end in .png. pdf writes one PDF for the document,\n"
     "OUTDIR/PREFIX.pdf (without -i, FILE's name without its\n"
     "extension), its text kept as text, each page at its own size;\n"
     "a page that fails is a blank page there"},
    {'d', nullptr, ReadOption{readDpi}, "DPI",
     "resolution in dots per inch, 1 to 2400 (default 300), for\n"
     "example 300 or 72.5; a page's pixel size is its size in inches\n"
     "times DPI, rounded"},
    {'W', nullptr, NumberOption{&Options::maxWidth, 1, kMaxImageSide, "the width"}, "PIXELS",
     "fit every page into this width, aspect kept (1 to 65500)"},
    {'H', nullptr, NumberOption{&Options::maxHeight, 1, kMaxImageSide, "the height"}, "PIXELS",
     "fit every page into this height; with -W, into that box. The\n"
     "resolution is then the largest that fits, or DPI when -d is\n"
     "given and smaller"},
    {'i', nullptr, ReadOption{readPrefix}, "PREFIX",
     "start of every output name (default: FILE's name without its\n"
     "extension, followed by '-'); it must not contain '/'; only\n"
     "with a single FILE"},
    {'q', nullptr, NumberOption{&Options::quality, 1, 100, "the quality"}, "QUALITY",
     "JPEG quality, 1 to 100 (default 90)"},
    {'\0', "png-level", NumberOption{&Options::pngLevel, 0, 9, "the level"}, "LEVEL",
     "PNG compression, 0 (none, fastest) to 9 (smallest, slowest);\n"
     "default 1"},
    {'\0', "gray", SwitchOption{&Options::gray}, nullptr,
     "greyscale images: one channel, not three equal ones"},
    {'\0', "progressive", SwitchOption{&Options::progressive}, nullptr,
     "progressive JPEG (default: baseline)"},
    {'\0', "optimize", SwitchOption{&Options::optimize}, nullptr,
     "JPEG Huffman tables made for each image: smaller, a little slower"},
    {'\0', "subsampling",
     ChoiceOption<Subsampling>{&Options::subsampling, kSubsamplings, false,
                               "must be 444, 422 or 420"},
     "444|422|420",
     "JPEG chroma subsampling (default 444: colour kept at full\n"
     "resolution, so coloured text stays crisp)"},
    {'\0', "pad", SwitchOption{&Options::pad}, nullptr,
     "zero-pad page numbers to the width of the page count (p-01 ...\n"
     "p-12)"},
    {'p', nullptr, ReadOption{readPages}, "PAGES",
     "only these pages, for example 1-3,7,10- (default: all)"},
    {'j', nullptr, NumberOption{&Options::threads, 1, kMaxThreads, "the thread count"}, "THREADS",
     "pages rendered and encoded at the same time (default: one per\n"
     "CPU this process may use, fewer when memory is short); with\n"
     "several documents, several are rendered at once and share them"},
    {'\0', "json", SwitchOption{&Options::json}, nullptr,
     "report on standard output, one JSON object a line: one for\n"
     "every page as it ends (type \"page\", input, page, output,\n"
     "width, height (pixels; for pdf, points), ms, ok, error when\n"
     "not ok, warning_count and warnings: what could not be drawn as\n"
     "the file says) and one for\n"
     "every document at its end (type \"document\", input, pages,\n"
     "written, failed, ms, exit, ok, warning_count and warnings:\n"
     "what went wrong with it as a whole that failed no page, and\n"
     "error when it failed as a whole). A byte of a file name that\n"
     "is not UTF-8 is written as \\udcXX (XX: the byte), as Python's\n"
     "surrogateescape reads it, so the name comes back as the bytes\n"
     "on disk"},
    {'\0', "no-progress", SwitchOption{&Options::progress, false}, nullptr,
     "no progress line; it is shown only when standard error is a\n"
     "terminal: one line per document, pages done and pages per\n"
     "second, cut to the terminal's width"},
    {'\0', "page-timeout",
     NumberOption{&Options::pageTimeout, 0, kMaxPageTimeout, "the time in seconds"}, "SECONDS",
     "a page that takes longer than this to read or to draw is\n"
     "stopped and fails, and so does opening a document; the others\n"
     "are still written (default 120; 0: no limit)"},
    {'\0', "memory-limit",
     NumberOption{&Options::memoryLimit, kMinMemoryLimit, kMaxMemoryLimit,
                  "the limit in megabytes"},
     "MB",
     "memory the renderers share; a page that needs more than its\n"
     "share fails (default: half the machine's memory, or three\n"
     "quarters of ulimit -v when that is lower; at least 64)"},
    {'h', "help", SwitchOption{&Options::help}, nullptr, "show this text and exit"},
    {'\0', "version", SwitchOption{&Options::version}, nullptr, "show the version and exit"},
    // The supervisor's to its render processes, with -f pdf: pages written
    // blank, after a fault on them.
    {'\0', "blank-pages", ReadOption{readBlankPages}, "PAGES", nullptr},
};

// Rows without a letter hold '\0', so that value must not count as a match. The pointer returned
// points into kOptions and stays valid for the whole run.
const OptionRow* findShort(char name)
{
    const auto found =
        std::find_if(std::begin(kOptions), std::end(kOptions), [name](const OptionRow& row) {
            return row.shortName != '\0' && row.shortName == name;
        });
    return found == std::end(kOptions) ? nullptr : found;
}

// name without its "--".
const OptionRow* findLong(std::string_view name)
{
    // Only the full name matches, so "--prog" does not stand for "--progressive". The null test
    // has to come first, because comparing a string_view with a null pointer is undefined.
    const auto found =
        std::find_if(std::begin(kOptions), std::end(kOptions), [name](const OptionRow& row) {
            return row.longName != nullptr && name == row.longName;
        });
    return found == std::end(kOptions) ? nullptr : found;
}

// Both bounds are inclusive and come from the table row, as does the wording of the message; read
// is compared only after the parse succeeded.
int readNumber(const NumberOption& number, const std::string& option, const std::string& value)
{
    int read = 0;
    if (!parseWholeNumber(value, read) || read < number.low || read > number.high)
        throw UsageError(option + ": " + number.what + " must be a whole number from " +
                         std::to_string(number.low) + " to " + std::to_string(number.high) +
                         ", not '" + value + "'");
    return read;
}

template <typename Value>
Value readChoice(const ChoiceOption<Value>& choice, const std::string& option,
                 const std::string& value)
{
    // Works on a copy, so the error message can quote the value as it was typed. The unsigned char
    // parameter matters: tolower is undefined for a negative char, which a byte beyond ASCII can
    // be.
    std::string name = value;
    if (choice.anyCase)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [spelling, meaning] : choice.names)
        if (name == spelling)
            return meaning;
    throw UsageError(option + ": " + choice.refusal + ", not '" + value + "'");
}

// Joins several lambdas into one visitor. The using declaration puts their call operators into one
// overload set; without it, a call would be ambiguous between the base classes.
template <typename... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Clang 14 (the fuzz build) does not deduce an aggregate's arguments without it.
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Writes one parsed option into options. An option given twice is simply applied twice, so for
// plain fields the last one wins. For a switch, value is empty and unused.
void apply(const OptionRow& row, const std::string& option, const std::string& value,
           Options& options)
{
    // visit needs a handler for every kind of action, so a new kind without one does not compile.
    // A switch stores the value from its row, which is how --no-progress sets progress to false.
    std::visit(Overloaded{
                   [&](const SwitchOption& flag) { options.*flag.field = flag.value; },
                   [&](const NumberOption& number) {
                       // readNumber throws before the assignment, so a refused value leaves the
                       // field as it was.
                       options.*number.field = readNumber(number, option, value);
                   },
                   [&](const TextOption& text) {
                       options.*text.field = value;
                       // Lets an empty -o value be told from no -o at all: placeFiles goes by this
                       // flag, and checkRun then refuses the empty folder.
                       options.*text.given = true;
                   },
                   [&]<typename Value>(const ChoiceOption<Value>& choice) {
                       // The template parameter lets this one handler serve both the Format and
                       // the Subsampling choices.
                       options.*choice.field = readChoice(choice, option, value);
                   },
                   [&](const ReadOption& reader) { reader.read(options, option, value); },
               },
               row.action);
}

// Reads the option args[at] and its value: "-xVALUE", "-x VALUE",
// "--name=VALUE" or "--name VALUE", or a switch alone. Returns the index of
// the last argument it took.
size_t readOption(const std::vector<std::string>& args, size_t at, Options& options)
{
    // Relies on the caller's checks: arg has at least two characters, starts with '-' and is not
    // "--" itself, so arg[1] exists and a long option has something after its dashes.
    const std::string& arg = args[at];
    const bool isLong = arg[1] == '-';
    // Only the first '=' separates, so a value may contain more of them. In "--png-level=3" it is
    // at 11, giving the option "--png-level" and the value "3". A short option has no separator:
    // in "-q=5" the value would be "=5".
    const size_t equals = isLong ? arg.find('=') : std::string::npos;
    const std::string option = isLong ? arg.substr(0, equals) : arg.substr(0, 2);
    const OptionRow* row =
        isLong ? findLong(std::string_view(option).substr(2)) : findShort(arg[1]);
    // A short switch has nothing after its letter: "-hx" is no option of ours.
    if (!row || (!isLong && !row->takesValue() && arg.size() > 2))
        throw UsageError("unknown option '" + arg + "'");
    // "--png-level=" counts as attached with an empty value, so the next argument is not taken in
    // its place.
    const bool attached = isLong ? equals != std::string::npos : arg.size() > 2;
    if (!row->takesValue()) {
        // Only a long switch such as "--gray=1" gets this far; a short one with trailing
        // characters was already refused as unknown.
        if (attached)
            throw UsageError(option + ": takes no value");
        apply(*row, option, {}, options);
        return at;
    }
    if (attached) {
        apply(*row, option, arg.substr(isLong ? equals + 1 : 2), options);
        return at;
    }
    // The next argument is taken as the value whatever it looks like: after "-i", even "--pad" or
    // "--" is the prefix.
    if (at + 1 >= args.size())
        throw UsageError(option + ": missing value");
    apply(*row, option, args[at + 1], options);
    // The index of the value, so that the caller's loop increment steps past it.
    return at + 1;
}

// The highest page number a -p list names: the output name that is longest
// whatever the document's page count turns out to be.
int highestNamedPage(const std::vector<PageSpan>& spans)
{
    // Starts at 1 so that an empty list, meaning no -p, still yields a valid page number. The
    // highest number has the most digits: "1-3,12" gives 12.
    int highest = 1;
    for (const PageSpan& span : spans)
        highest = std::max({highest, span.first, span.last});
    return highest;
}

// A name longer than a directory entry can hold would fail only after its
// page was rendered; it is refused before anything is read.
void checkNameLength(const Options& options, const std::string& input)
{
    // The prefix may depend on the input when -i is missing, so the name is built from the
    // settings for this document and not from the shared options.
    const Options document = forDocument(options, input);
    const std::string name =
        options.format == Format::Pdf
            ? pdfName(document)
            : outputName(document.prefix, highestNamedPage(options.pages), options.format);
    // Compares bytes, not characters: a letter that takes two bytes in UTF-8 counts twice. A name
    // of exactly NAME_MAX bytes passes.
    if (name.size() <= NAME_MAX)
        return;
    // Blames what the user can change: the -i value if there was one, otherwise the input's own
    // name.
    const std::string what = options.prefixGiven ? "-i: the prefix" : "'" + input + "': the name";
    const char* whose = options.format == Format::Pdf ? "the PDF's name" : "the images' names";
    throw UsageError(what + " is too long for " + whose + ": '" + name + "' would be " +
                     std::to_string(name.size()) + " bytes, and a file name can have at most " +
                     std::to_string(NAME_MAX));
}

// The arguments that are not options: FILE OUTDIR, or with -o every one a FILE.
void placeFiles(Options& options, const std::vector<std::string>& files)
{
    // With -o a single file is enough and the order carries no meaning. Without it there must be
    // exactly two arguments, and the second is the folder.
    if (options.outdirGiven) {
        if (files.empty())
            throw UsageError("missing FILE");
        options.inputs = files;
        return;
    }
    if (files.size() < 2)
        throw UsageError(files.empty() ? "missing FILE and OUTDIR" : "missing OUTDIR");
    if (files.size() > 2)
        throw UsageError("unexpected argument '" + files[2] + "'");
    options.inputs = {files[0]};
    options.outdir = files[1];
}

// What the options cannot do together, and the names they would write.
void checkRun(const Options& options)
{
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
    if (std::count(options.inputs.begin(), options.inputs.end(), kStandardInput) > 1)
        throw UsageError("standard input ('-') can be read only once");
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
}

// Names up to this long share their line with the help; a longer one has it
// on the next line.
constexpr size_t kWidestInlineNames = 13;
// Equals the two-space indent plus kWidestInlineNames; helpEntry's padding depends on that sum not
// being larger than this column.
constexpr size_t kHelpColumn = 15;

// "  -q QUALITY   JPEG quality, ...", its further lines under the first.
std::string helpEntry(const OptionRow& row)
{
    // Both spellings are joined with a comma, as in "-h, --help", and the value's name follows the
    // last one.
    std::string names;
    for (const std::string& name : row.names())
        names += (names.empty() ? "" : ", ") + name;
    if (row.valueName)
        names += std::string(" ") + row.valueName;
    std::string entry = "  " + names;
    // The padding is an unsigned subtraction, and the length test keeps it from wrapping: at most
    // 2 + 13 = 15 characters are in entry, so the difference is 0 or more. "-q QUALITY" makes 12
    // and gets 3 spaces; "--progressive" makes 15 and gets the minimum of 2, so its text starts
    // two columns further right. Raising kWidestInlineNames alone would break this.
    if (names.size() > kWidestInlineNames)
        entry += "\n" + std::string(kHelpColumn, ' ');
    else
        entry += std::string(std::max<size_t>(2, kHelpColumn - entry.size()), ' ');
    // The row's help must not be null. The text should not end in a newline either: the last piece
    // gets its own here, and a trailing one would leave a line of bare indentation.
    for (const char* line = row.help; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end) {
            entry.append(line).append("\n");
            break;
        }
        entry.append(line, end).append("\n").append(kHelpColumn, ' ');
        line = end + 1;
    }
    return entry;
}

const char kHelpAbout[] =
    "Render every page of the XPS or OpenXPS document FILE into OUTDIR,\n"
    "one image per page: OUTDIR/PREFIX1.jpeg, OUTDIR/PREFIX2.jpeg ... PREFIXN.jpeg.\n"
    "Page numbers are not padded with zeros unless --pad is given. FILE is read as\n"
    "an XPS package whatever its name ends with; FILE '-' reads it from standard\n"
    "input (a pipe too), and its pages are named stdin-1.jpeg ... without -i.\n"
    "\n"
    "With -o OUTDIR, every other argument is a document to convert, one after the\n"
    "other in one run; each document's pages are named after it (its name without\n"
    "the extension, followed by '-'), and a document that fails does not stop the\n"
    "others. Two documents that would write the same names (a.xps and a.oxps, or\n"
    "a.xps in two folders) are refused before anything is read or written.\n"
    "\n";

const char kHelpAfterOptions[] =
    "\n"
    "Documents are read and drawn in separate renderer processes. A renderer holds\n"
    "its document (read-only), a pipe to xps2img and /dev/null, and nothing else:\n"
    "it hands the encoded bytes of each image (or of the PDF) over the pipe, and\n"
    "xps2img alone writes, names and replaces the files in OUTDIR. Its system calls\n"
    "are filtered (seccomp): every call that names a path is refused, and a socket,\n"
    "a program, a new process, a signal or trace of another process, or a call\n"
    "through another ABI ends it. Where the kernel has Landlock, that too denies it\n"
    "the file system; --version says which of the two this machine gives. When a\n"
    "renderer crashes, runs out of time or of memory, the page it was on fails\n"
    "with a line saying why (the document, when it was still being opened), and\n"
    "a fresh renderer goes on with the other pages.\n"
    "\n"
    "Each image is written to OUTDIR without a name and gets its name only when\n"
    "complete; an existing file with the output name is replaced, through a hidden\n"
    "name, .xps2img-PID-START-XXXXXX.part, for as long as the rename takes. On a\n"
    "file system that has no files without a name (some FUSE and network ones),\n"
    "it is written under such a name, removed when the run ends or is interrupted\n"
    "(SIGINT, SIGTERM, SIGHUP). One that a run killed (SIGKILL) or crashed left\n"
    "behind is removed by the next run in OUTDIR. A page that fails leaves no\n"
    "file; the others are still written. The output names (PREFIX, page number,\n"
    "extension) must fit in a file name (255 bytes). FILE must be a regular file,\n"
    "or '-'.\n"
    "\n"
    "Exit codes (with several documents, the largest of theirs):\n"
    "  0  every page written\n"
    "  1  some pages failed, the others were written\n"
    "  2  usage error (nothing written); with several documents, also a page list\n"
    "     that does not fit one of them (the others are written)\n"
    "  3  the document cannot be opened\n"
    "  4  the output cannot be written\n";

} // namespace

// The short spelling comes first, and helpEntry prints them in this order. The braces around '-'
// and the letter matter: with parentheses the string would be the letter repeated as many times as
// the character code of '-', which is 45.
std::vector<std::string> OptionRow::names() const
{
    std::vector<std::string> spellings;
    if (shortName != '\0')
        spellings.push_back(std::string{'-', shortName});
    if (longName)
        spellings.push_back(std::string("--") + longName);
    return spellings;
}

// A view of the static table, valid for the whole run. It includes rows whose help is null, so a
// caller that prints help has to test for that.
std::span<const OptionRow> commandLineOptions()
{
    return kOptions;
}

// Options and files may be mixed in any order. Throws UsageError at the first problem found, so no
// partly filled Options reaches the caller.
Options parseCommandLine(const std::vector<std::string>& args)
{
    Options options;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is an ordinary file name here, and so is whatever follows "--", even when it
        // starts with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
            files.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else
            i = readOption(args, i, options);
    }
    // Returns before the file checks, so "--help" works with no FILE or OUTDIR. The loop has still
    // read every argument, so an unknown option beside it is refused all the same.
    if (options.help || options.version)
        return options;
    placeFiles(options, files);
    checkRun(options);
    // front() is valid because placeFiles either stored at least one input or threw. checkRun saw
    // the options before this step, with the prefix still as the user gave it.
    return forDocument(options, options.inputs.front());
}

std::string usageText()
{
    return "Usage: xps2img [OPTIONS] FILE OUTDIR [OPTIONS]\n"
           "       xps2img [OPTIONS] -o OUTDIR FILE...\n";
}

std::string helpText()
{
    std::string text = usageText() + kHelpAbout + "Options:\n";
    // Rows without help text are accepted on the command line but not listed, which is the case
    // for --blank-pages.
    for (const OptionRow& row : kOptions)
        if (row.help)
            text += helpEntry(row);
    return text + kHelpAfterOptions;
}

std::string versionText()
{
    return std::string("xps2img ") + XPS2IMG_VERSION + " (MuPDF " + FZ_VERSION +
           ", libjpeg-turbo TurboJPEG)\nrenderer's walls on this machine: " + sandboxWalls() +
           "\n" LUMENFOLD_LICENCE_NOTICE "\n";
}

} // namespace xps2img
