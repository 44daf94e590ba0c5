#include "base/Options.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace xps2img {

// Whole decimal numbers only: no sign, no spaces, no trailing text. Returns
// false for anything else or for a value beyond int.
bool parseWholeNumber(const std::string& text, int& value)
{
    // from_chars alone would accept a minus sign, and all_of is true for an empty text, hence both
    // tests. "2147483648" passes them and fails below, being out of range for a 32-bit int.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

std::vector<PageSpan> parsePageList(const std::string& text)
{
    std::vector<PageSpan> spans;
    auto bad = [&text](const std::string& why) {
        return UsageError("-p: " + why + " in page list '" + text + "'");
    };
    if (text.empty())
        throw bad("no page");
    size_t start = 0;
    // The bound is <= so that a trailing comma is caught: in "1," the second pass starts at 2, the
    // text's size, and finds an empty item. For "1" start becomes 2, past the size of 1, and the
    // loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(start, comma - start);
        if (item.empty())
            throw bad("an empty item");
        PageSpan span;
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            if (!parseWholeNumber(item, span.first))
                throw bad("'" + item + "' is not a page number");
            span.last = span.first;
        } else {
            // The split is at the first dash: "-5" fails for its empty start, and "1-2-3" because
            // "2-3" is not a number.
            const std::string from = item.substr(0, dash);
            const std::string to = item.substr(dash + 1);
            if (!parseWholeNumber(from, span.first))
                throw bad("'" + item + "' is not a range");
            if (to.empty())
                span.last = 0;
            else if (!parseWholeNumber(to, span.last))
                throw bad("'" + item + "' is not a range");
            if (span.last != 0 && span.last < span.first)
                throw bad("'" + item + "' ends before it starts");
        }
        if (span.first < 1)
            throw bad("page numbers start at 1");
        spans.push_back(span);
        start = comma + 1;
    }
    return spans;
}

std::vector<int> selectPages(const std::vector<PageSpan>& spans, int pageCount)
{
    std::vector<int> pages;
    if (spans.empty()) {
        for (int n = 1; n <= pageCount; ++n)
            pages.push_back(n);
        return pages;
    }
    // The set sorts the pages and drops repeats: "3,1-3" gives 1, 2, 3.
    std::set<int> chosen;
    for (const PageSpan& span : spans) {
        const int last = span.last == 0 ? pageCount : span.last;
        if (span.first > pageCount || last > pageCount) {
            // Names the page that is out of reach: with 10 pages, "12-" reports 12 and "8-15"
            // reports 15.
            const int outside = span.first > pageCount ? span.first : last;
            throw UsageError("-p: page " + std::to_string(outside) +
                             " is outside the document, which has " + std::to_string(pageCount) +
                             (pageCount == 1 ? " page" : " pages"));
        }
        for (int n = span.first; n <= last; ++n)
            chosen.insert(n);
    }
    pages.assign(chosen.begin(), chosen.end());
    return pages;
}

Options forDocument(const Options& run, const std::string& input)
{
    Options options = run;
    options.input = input;
    // A prefix given for the run holds for every document; otherwise each gets one from its own
    // name.
    if (!options.prefixGiven)
        options.prefix = defaultPrefix(input);
    return options;
}

std::string defaultPrefix(const std::string& input)
{
    if (input == kStandardInput)
        return "stdin-";
    std::string name = input.substr(input.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name + "-";
}

const char* formatExtension(Format format)
{
    switch (format) {
    case Format::Png:
        return "png";
    case Format::Pdf:
        return "pdf";
    case Format::Jpeg:
        break;
    }
    return "jpeg";
}

std::string outputName(const std::string& prefix, int page, Format format, int padWidth)
{
    std::string number = std::to_string(page);
    // The test also keeps the subtraction from wrapping. At width 3, page 7 becomes "007" and page
    // 1234 stays as it is.
    if (static_cast<int>(number.size()) < padWidth)
        number.insert(0, static_cast<size_t>(padWidth) - number.size(), '0');
    return prefix + number + "." + formatExtension(format);
}

int pageNumberWidth(int pageCount)
{
    return static_cast<int>(std::to_string(pageCount).size());
}

std::string pdfName(const Options& options)
{
    std::string name = options.prefix;
    // Takes off just the dash that defaultPrefix added; a given prefix "a-" keeps its own and
    // makes "a-.pdf".
    if (!options.prefixGiven && !name.empty() && name.back() == '-')
        name.pop_back();
    return name + ".pdf";
}

} // namespace xps2img
