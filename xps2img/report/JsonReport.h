#pragma once

// The lines of the --json report, one JSON object each.

#include <string>
#include <vector>

namespace xps2img {

// What --json prints: one JSON object per line on stdout, one for every page
// as it is written or fails, and one for every document at its end. Scripts
// read it line by line; every line is a whole object.

struct PageRecord {
    std::string input;
    int page = 0;
    std::string output; // the image's path; empty when there is none
    int width = 0;      // 0: not known (the page failed before its size was)
    int height = 0;
    long long milliseconds = 0;
    std::string error; // empty: the page was written
    // What could not be drawn as the package says (an image or font that did
    // not load, ...): a written page with warnings is not a perfect one.
    std::vector<std::string> warnings;
};

struct DocumentRecord {
    std::string input;
    int pages = 0; // pages selected; 0 when the document could not be opened
    int written = 0;
    int failed = 0;
    long long milliseconds = 0;
    int exitCode = 0;
    std::string error; // why the document as a whole failed; empty otherwise
    // What went wrong with the document as a whole that failed no page.
    std::vector<std::string> warnings;
};

// {"type":"page","input":...,"page":N,"output":...,"width":W,"height":H,
//  "ms":T,"ok":true,"warning_count":N,"warnings":[...]} or with "ok":false and
// "error"; output, width and height are null when not known.
std::string pageJson(const PageRecord& record);

// {"type":"document","input":...,"pages":N,"written":W,"failed":F,"ms":T,
//  "exit":E,"ok":E==0,"warning_count":N,"warnings":[...]} and "error" when
// the document failed as a whole.
std::string documentJson(const DocumentRecord& record);

} // namespace xps2img
