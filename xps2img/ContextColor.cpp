/*
 * Finds colour attributes in XPS markup that are given through an ICC profile and replaces their
 * values with plain sRGB hex colours. A rewrite walks the markup once: each keyword hit must open
 * a quoted Fill, Stroke or Color value, parse into a part name and numbers, and match its
 * profile's channel count. A hit that fails any of these stays in the text as it was. Opened
 * profiles are kept in a map shared by all calls on one object, so later markup parts reuse them.
 */
#include "ContextColor.h"

#include "IccColor.h"
#include "PackageParts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace xps2img {

namespace {

constexpr std::string_view kKeyword = "ContextColor";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "ContextColor uri a,c1,c2,..." → uri and the numbers; false when the text
// does not have that shape.
bool parse(std::string_view value, std::string& uri, std::vector<double>& numbers)
{
    // The keyword itself is not checked here: the caller passes a value that starts with it.
    // Requiring white space next turns away longer words such as "ContextColors".
    size_t at = kKeyword.size();
    if (at >= value.size() || !isSpace(value[at]))
        return false;
    while (at < value.size() && isSpace(value[at]))
        ++at;
    const size_t uriStart = at;
    while (at < value.size() && !isSpace(value[at]))
        ++at;
    uri.assign(value.substr(uriStart, at - uriStart));
    if (uri.empty())
        return false;
    const std::string rest(value.substr(at));
    const char* p = rest.c_str();
    numbers.clear();
    for (;;) {
        while (isSpace(*p))
            ++p;
        // The end of the text is tested before a number is read, so "1,0," is taken as two
        // numbers, while "1,,0" fails because strtod finds nothing at the second comma.
        if (!*p)
            break;
        char* end = nullptr;
        const double number = std::strtod(p, &end);
        // strtod also reads "nan" and "inf" and overflows to infinity; none of these could be
        // clamped and scaled into a colour.
        if (end == p || !std::isfinite(number))
            return false;
        numbers.push_back(number);
        p = end;
        while (isSpace(*p))
            ++p;
        if (*p == ',')
            ++p;
        else if (*p)
            return false;
    }
    // Alpha and at least one channel.
    return numbers.size() >= 2;
}

std::string hexColor(double alpha, const unsigned char rgb[3])
{
    // Alpha 0.5 gives 127.5, which rounds to 128, so the text starts "#80". The result is nine
    // characters, and the tenth place in the buffer holds the terminating zero.
    const long a = std::lround(std::clamp(alpha, 0.0, 1.0) * 255.0);
    char text[10];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", static_cast<unsigned>(a), rgb[0], rgb[1],
                  rgb[2]);
    return text;
}

// Whether the value starting at valueStart belongs to an attribute that holds
// a colour (Fill, Stroke, Color), not to text that happens to read like one.
bool isColorAttribute(std::string_view markup, size_t valueStart)
{
    // valueStart must be at least 1; the caller has already seen a quote before it. From there the
    // walk goes backwards over optional space, the equals sign and more space to the end of the
    // attribute's name.
    size_t at = valueStart - 1; // the opening quote
    while (at > 0 && isSpace(markup[at - 1]))
        --at;
    if (at == 0 || markup[at - 1] != '=')
        return false;
    --at;
    while (at > 0 && isSpace(markup[at - 1]))
        --at;
    const std::string_view before = markup.substr(0, at);
    // White space must stand before the name, so an attribute that merely ends in "Fill" does not
    // count.
    for (std::string_view name : {"Fill", "Stroke", "Color"})
        if (before.size() > name.size() && before.substr(before.size() - name.size()) == name &&
            isSpace(before[before.size() - name.size() - 1]))
            return true;
    return false;
}

} // namespace

// Each profile opened once a document; nullptr for one that cannot be used.
struct ContextColors::Profiles {
    std::map<std::string, std::unique_ptr<IccTransform>> byName;
};

ContextColors::ContextColors(ProfileReader read)
    : m_read(std::move(read))
    , m_profiles(std::make_unique<Profiles>())
{
}

// Defined here because unique_ptr needs the complete Profiles type to delete it.
ContextColors::~ContextColors() = default;

bool ContextColors::mentioned(std::string_view markup)
{
    return markup.find(kKeyword) != std::string_view::npos;
}

std::optional<std::string> ContextColors::rewrite(std::string_view markup, const std::string& base,
                                                  std::vector<std::string>& warnings)
{
    std::string out;
    // Markup before this index is already in out. It moves only when a colour is replaced, so
    // skipped hits are copied along with the text around them.
    size_t copied = 0;
    bool changed = false;
    for (size_t at = markup.find(kKeyword); at != std::string_view::npos;
         at = markup.find(kKeyword, at + kKeyword.size())) {
        // Only a whole attribute value: Fill="ContextColor ..." or Fill='ContextColor ...'.
        if (at == 0 || (markup[at - 1] != '"' && markup[at - 1] != '\''))
            continue;
        if (!isColorAttribute(markup, at))
            continue;
        const char quote = markup[at - 1];
        const size_t end = markup.find(quote, at);
        if (end == std::string_view::npos)
            break;
        std::string uri;
        std::vector<double> numbers;
        if (!parse(markup.substr(at, end - at), uri, numbers))
            continue;
        const std::string name = resolvePartName(base, uri);
        // A failed profile stays in the map as a null entry, so it is neither read nor warned
        // about again.
        auto [entry, fresh] = m_profiles->byName.try_emplace(name);
        if (fresh) {
            std::string why;
            if (const std::optional<std::string> bytes = m_read(name))
                entry->second = IccTransform::open(*bytes, why);
            else
                why = "the package has no such part";
            if (!entry->second)
                warnings.push_back("cannot use the colour profile /" + name + " (" + why +
                                   "); its colours are converted without it");
        }
        const IccTransform* transform = entry->second.get();
        if (!transform)
            continue;
        if (numbers.size() != static_cast<size_t>(transform->channels()) + 1) {
            warnings.push_back("a colour of the profile /" + name + " has " +
                               std::to_string(numbers.size() - 1) +
                               " values where the profile has " +
                               std::to_string(transform->channels()) + " channels");
            continue;
        }
        std::vector<std::uint16_t> device(numbers.size() - 1);
        // numbers[0] is alpha, so channel c is numbers[c + 1]. The range 0 to 1 becomes 0 to
        // 65535: 0.5 gives 32768.
        for (size_t c = 0; c < device.size(); ++c)
            device[c] = static_cast<std::uint16_t>(
                std::lround(std::clamp(numbers[c + 1], 0.0, 1.0) * 65535.0));
        unsigned char rgb[3];
        transform->toSrgb(device.data(), rgb, 1);
        out.append(markup.substr(copied, at - copied));
        out += hexColor(numbers[0], rgb);
        // end is the closing quote, which the next append copies, so both quotes survive.
        copied = end;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    out.append(markup.substr(copied));
    return out;
}

} // namespace xps2img
