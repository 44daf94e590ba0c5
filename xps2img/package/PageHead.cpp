// The size a page's FixedPage element gives it, from its tree or from the
// start of its markup (PageHead.h).
#include "package/PageHead.h"

#include "package/Markup.h"

#include <cstdlib>

namespace xps2img {

namespace {

// Turns the Width and Height text of a page's root element into numbers, either both or zeros. The
// tree and the raw bytes lead to the same code: startTagSize parses ever longer beginnings of the
// markup and hands the first that parses to fixedPageSize.
bool number(const std::string* text, double& value)
{
    if (!text)
        return false;
    char* end = nullptr;
    value = std::strtod(text->c_str(), &end);
    return end != text->c_str();
}

} // namespace

PageUnits fixedPageSize(const Markup& markup)
{
    PageUnits size;
    const int root = markup.root();
    // Width may already be stored when Height fails, so both are reset together.
    if (root == Markup::kNone || markup.node(root).name != "FixedPage" ||
        !(number(markup.attribute(root, "Width"), size.width) &&
          number(markup.attribute(root, "Height"), size.height)))
        size.width = size.height = 0;
    return size;
}

PageUnits startTagSize(fz_context* ctx, const std::string& data)
{
    const bool utf16 = data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') ||
                                            (data[0] == '\xFE' && data[1] == '\xFF'));
    size_t end = 0;
    for (int tries = 0; tries < 16; ++tries) {
        end = data.find('>', end);
        if (end == std::string::npos || end > 64 * 1024)
            return {};
        ++end;
        Markup head;
        // UTF-16 is cut at an even length: a '>' found at byte 100 makes end 101, and 102 bytes
        // are parsed.
        if (head.parse(ctx, data.substr(0, utf16 ? (end + 1) / 2 * 2 : end)))
            return fixedPageSize(head);
    }
    return {};
}

} // namespace xps2img
