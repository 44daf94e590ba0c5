#include "package/ContextColor.h"

#include "package/IccColor.h"
#include "package/PartNames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace xps2img {

namespace {

constexpr std::string_view kKeyword = "ContextColor";
constexpr std::string_view kScRgb = "sc#";
constexpr std::string_view kBitmap = "{ColorConvertedBitmap";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "n1,n2,..." (spaces allowed around the commas) → the numbers; false when the
// text does not have that shape.
bool parseNumbers(std::string_view text, std::vector<double>& numbers)
{
    const std::string rest(text);
    const char* p = rest.c_str();
    numbers.clear();
    for (;;) {
        while (isSpace(*p))
            ++p;
        if (!*p)
            return true;
        char* end = nullptr;
        const double number = std::strtod(p, &end);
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
}

// "ContextColor uri a,c1,c2,..." → uri and the numbers; false when the text
// does not have that shape.
bool parseContextColor(std::string_view value, std::string& uri, std::vector<double>& numbers)
{
    size_t at = kKeyword.size();
    if (at >= value.size() || !isSpace(value[at]))
        return false;
    while (at < value.size() && isSpace(value[at]))
        ++at;
    const size_t uriStart = at;
    while (at < value.size() && !isSpace(value[at]))
        ++at;
    uri.assign(value.substr(uriStart, at - uriStart));
    return !uri.empty() && parseNumbers(value.substr(at), numbers) && numbers.size() >= 2;
}

unsigned char unitToByte(double value)
{
    return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

std::string hexColor(double alpha, const unsigned char rgb[3])
{
    char text[10];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", unitToByte(alpha), rgb[0], rgb[1],
                  rgb[2]);
    return text;
}

// "sc#r,g,b" or "sc#a,r,g,b", linear light, as "#AARRGGBB"; nullopt when the
// value has neither shape (MuPDF then makes of it what it does).
std::optional<std::string> scRgbHex(std::string_view value)
{
    std::vector<double> numbers;
    if (!parseNumbers(value.substr(kScRgb.size()), numbers) ||
        (numbers.size() != 3 && numbers.size() != 4))
        return std::nullopt;
    if (numbers.size() == 3)
        numbers.insert(numbers.begin(), 1.0);
    const unsigned char rgb[3] = {linearToSrgb(numbers[1]), linearToSrgb(numbers[2]),
                                  linearToSrgb(numbers[3])};
    return hexColor(numbers[0], rgb);
}

// Whether the value starting at valueStart belongs to an attribute that holds
// a colour (Fill, Stroke, Color) or, for a bitmap, an image (ImageSource), not
// to text that happens to read like one.
bool isColorAttribute(std::string_view markup, size_t valueStart, bool bitmap)
{
    static const std::vector<std::string_view> kColors = {"Fill", "Stroke", "Color"};
    static const std::vector<std::string_view> kImages = {"ImageSource"};
    size_t at = valueStart - 1; // the opening quote
    while (at > 0 && isSpace(markup[at - 1]))
        --at;
    if (at == 0 || markup[at - 1] != '=')
        return false;
    --at;
    while (at > 0 && isSpace(markup[at - 1]))
        --at;
    const std::string_view before = markup.substr(0, at);
    for (std::string_view name : bitmap ? kImages : kColors)
        if (before.size() > name.size() && before.substr(before.size() - name.size()) == name &&
            isSpace(before[before.size() - name.size() - 1]))
            return true;
    return false;
}

// Where the next colour value of either kind may start, from at on.
size_t nextCandidate(std::string_view markup, size_t at)
{
    return std::min({markup.find(kKeyword, at), markup.find(kScRgb, at), markup.find(kBitmap, at)});
}

// Markup in UTF-16 (which Word writes, with its byte order mark) is read by
// code unit: every unit that is ASCII stands for itself and any other for a
// byte that no colour value holds, so offsets in the narrow text are offsets
// in units, and what is written back is written in the markup's own encoding.
enum class Encoding { Utf8, Utf16Le, Utf16Be };

Encoding encodingOf(std::string_view markup)
{
    if (markup.size() >= 2 && markup[0] == '\xFF' && markup[1] == '\xFE')
        return Encoding::Utf16Le;
    if (markup.size() >= 2 && markup[0] == '\xFE' && markup[1] == '\xFF')
        return Encoding::Utf16Be;
    return Encoding::Utf8;
}

std::string narrowed(std::string_view markup, Encoding encoding)
{
    const size_t high = encoding == Encoding::Utf16Le ? 1 : 0; // the unit's high byte
    std::string narrow((markup.size() - 2) / 2, '\x80');
    for (size_t unit = 0; unit < narrow.size(); ++unit) {
        const size_t at = 2 + unit * 2;
        const auto low = static_cast<unsigned char>(markup[at + 1 - high]);
        if (markup[at + high] == 0 && low < 0x80)
            narrow[unit] = static_cast<char>(low);
    }
    return narrow;
}

// One value replaced: units from to to (offsets in the narrow text) by ascii.
struct Edit {
    size_t from, to;
    std::string ascii;
};

std::string applied(std::string_view markup, Encoding encoding, const std::vector<Edit>& edits)
{
    const size_t unit = encoding == Encoding::Utf8 ? 1 : 2;
    const size_t offset = encoding == Encoding::Utf8 ? 0 : 2; // past the byte order mark
    std::string out;
    size_t copied = 0;
    for (const Edit& edit : edits) {
        out.append(markup.substr(copied, offset + edit.from * unit - copied));
        for (char c : edit.ascii) {
            if (encoding == Encoding::Utf16Be)
                out += '\0';
            out += c;
            if (encoding == Encoding::Utf16Le)
                out += '\0';
        }
        copied = offset + edit.to * unit;
    }
    out.append(markup.substr(copied));
    return out;
}

} // namespace

// Each profile opened once a document; nullptr, and why, for one that cannot
// be used.
struct ContextColors::Profiles {
    struct Opened {
        std::unique_ptr<IccTransform> transform;
        std::string why;
    };
    std::map<std::string, Opened> byName;
    std::set<std::string> toldInPart; // the part being rewritten's unusable profiles
};

ContextColors::ContextColors(ProfileReader read, BitmapConverter convert)
    : m_read(std::move(read))
    , m_convert(std::move(convert))
    , m_profiles(std::make_unique<Profiles>())
{
}

ContextColors::~ContextColors() = default;

bool ContextColors::mentioned(std::string_view markup)
{
    const Encoding encoding = encodingOf(markup);
    const std::string narrow =
        encoding == Encoding::Utf8 ? std::string() : narrowed(markup, encoding);
    return nextCandidate(encoding == Encoding::Utf8 ? markup : narrow, 0) != std::string_view::npos;
}

std::optional<std::string> ContextColors::rewrite(std::string_view markup, const std::string& base,
                                                  std::vector<std::string>& warnings)
{
    const Encoding encoding = encodingOf(markup);
    const std::string narrow =
        encoding == Encoding::Utf8 ? std::string() : narrowed(markup, encoding);
    const std::string_view text = encoding == Encoding::Utf8 ? markup : narrow;
    std::vector<Edit> edits;
    m_profiles->toldInPart.clear();
    for (size_t at = nextCandidate(text, 0); at != std::string_view::npos;
         at = nextCandidate(text, at + 1)) {
        // Only a whole attribute value: Fill="ContextColor ..." or Fill='sc#...'.
        if (at == 0 || (text[at - 1] != '"' && text[at - 1] != '\''))
            continue;
        const bool bitmap = text.substr(at, kBitmap.size()) == kBitmap;
        if (!isColorAttribute(text, at, bitmap))
            continue;
        const size_t end = text.find(text[at - 1], at);
        if (end == std::string_view::npos)
            break;
        const std::string_view value = text.substr(at, end - at);
        std::optional<std::string> hex = bitmap ? bitmapSource(value, base, warnings)
                                         : value.substr(0, kScRgb.size()) == kScRgb
                                             ? scRgbHex(value)
                                             : contextColorHex(value, base, warnings);
        if (hex)
            edits.push_back({at, end, std::move(*hex)});
        at = end;
    }
    if (edits.empty())
        return std::nullopt;
    return applied(markup, encoding, edits);
}

std::optional<std::string> ContextColors::contextColorHex(std::string_view value,
                                                          const std::string& base,
                                                          std::vector<std::string>& warnings)
{
    std::string uri;
    std::vector<double> numbers;
    if (!parseContextColor(value, uri, numbers))
        return std::nullopt;
    const std::string name = resolvePartName(base, uri);
    auto [entry, fresh] = m_profiles->byName.try_emplace(name);
    Profiles::Opened& opened = entry->second;
    if (fresh) {
        if (const std::optional<std::string> bytes = m_read(name))
            opened.transform = IccTransform::open(*bytes, opened.why);
        else
            opened.why = "the package has no such part";
    }
    const IccTransform* transform = opened.transform.get();
    if (!transform) {
        if (m_profiles->toldInPart.insert(name).second)
            warnings.push_back("cannot use the colour profile /" + name + " (" + opened.why +
                               "); its colours are converted without it");
        return std::nullopt;
    }
    if (numbers.size() != static_cast<size_t>(transform->channels()) + 1) {
        warnings.push_back("a colour of the profile /" + name + " has " +
                           std::to_string(numbers.size() - 1) + " values where the profile has " +
                           std::to_string(transform->channels()) + " channels");
        return std::nullopt;
    }
    std::vector<std::uint16_t> device(numbers.size() - 1);
    for (size_t c = 0; c < device.size(); ++c)
        device[c] =
            static_cast<std::uint16_t>(std::lround(std::clamp(numbers[c + 1], 0.0, 1.0) * 65535.0));
    unsigned char rgb[3];
    transform->toSrgb(device.data(), rgb, 1);
    return hexColor(numbers[0], rgb);
}

std::optional<std::string> ContextColors::bitmapSource(std::string_view value,
                                                       const std::string& base,
                                                       std::vector<std::string>& warnings)
{
    // "{ColorConvertedBitmap image profile}"
    if (!m_convert || value.empty() || value.back() != '}')
        return std::nullopt;
    std::vector<std::string> names;
    const std::string_view inside = value.substr(kBitmap.size(), value.size() - kBitmap.size() - 1);
    for (size_t at = 0; at < inside.size();) {
        while (at < inside.size() && isSpace(inside[at]))
            ++at;
        const size_t start = at;
        while (at < inside.size() && !isSpace(inside[at]))
            ++at;
        if (at > start)
            names.emplace_back(inside.substr(start, at - start));
    }
    if (names.size() != 2)
        return std::nullopt;
    return m_convert(resolvePartName(base, names[0]), resolvePartName(base, names[1]), warnings);
}

} // namespace xps2img
