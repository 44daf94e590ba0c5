#include "report/JsonReport.h"

#include <cstdio>
#include <string_view>

namespace xps2img {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text (1 to 4),
// or 0 when its first byte starts none: a stray continuation byte, an
// overlong form, a surrogate, a code point beyond U+10FFFF or a cut sequence.
size_t utf8Length(std::string_view text)
{
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continues = [&](size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continues(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;  // not overlong
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF; // not a surrogate
        return continues(1, low, high) && continues(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;  // not overlong
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF; // not beyond U+10FFFF
        return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

// One JSON object on one line, its keys in the order they are added.
class JsonLine {
public:
    JsonLine& text(std::string_view name, std::string_view value)
    {
        key(name);
        quoted(value);
        return *this;
    }
    JsonLine& number(std::string_view name, long long value)
    {
        key(name);
        m_line += std::to_string(value);
        return *this;
    }
    JsonLine& flag(std::string_view name, bool value)
    {
        key(name);
        m_line += value ? "true" : "false";
        return *this;
    }
    JsonLine& texts(std::string_view name, const std::vector<std::string>& values)
    {
        key(name);
        m_line += '[';
        for (const std::string& value : values) {
            m_line += m_line.back() == '[' ? "" : ",";
            quoted(value);
        }
        m_line += ']';
        return *this;
    }
    JsonLine& null(std::string_view name)
    {
        key(name);
        m_line += "null";
        return *this;
    }
    std::string end() { return m_line + "}"; }

private:
    void key(std::string_view name)
    {
        m_line += m_line.size() > 1 ? "," : "";
        quoted(name);
        m_line += ':';
    }

    // File names are bytes, not always UTF-8 (GBK names from Windows
    // archives are common). A byte that is not part of a UTF-8 character is
    // written as the lone surrogate U+DC00 + byte, as Python's surrogateescape
    // reads it, so a script gets back the very bytes of the name on disk.
    void quoted(std::string_view value)
    {
        m_line += '"';
        while (!value.empty()) {
            const size_t length = utf8Length(value);
            const unsigned char c = static_cast<unsigned char>(value.front());
            if (length == 0)
                escape(0xDC00 + c);
            else if (c == '"' || c == '\\')
                m_line.append({'\\', static_cast<char>(c)});
            else if (c == '\n')
                m_line += "\\n";
            else if (c == '\r')
                m_line += "\\r";
            else if (c == '\t')
                m_line += "\\t";
            else if (c < 0x20)
                escape(c);
            else
                m_line.append(value.substr(0, length));
            value.remove_prefix(length == 0 ? 1 : length);
        }
        m_line += '"';
    }

    void escape(unsigned codeUnit)
    {
        char text[8];
        std::snprintf(text, sizeof text, "\\u%04x", codeUnit);
        m_line += text;
    }

    std::string m_line = "{";
};

void dimension(JsonLine& line, std::string_view name, int value)
{
    if (value > 0)
        line.number(name, value);
    else
        line.null(name);
}

} // namespace

std::string pageJson(const PageRecord& record)
{
    JsonLine line;
    line.text("type", "page").text("input", record.input).number("page", record.page);
    if (record.output.empty())
        line.null("output");
    else
        line.text("output", record.output);
    dimension(line, "width", record.width);
    dimension(line, "height", record.height);
    line.number("ms", record.milliseconds).flag("ok", record.error.empty());
    line.number("warning_count", static_cast<long long>(record.warnings.size()));
    line.texts("warnings", record.warnings);
    if (!record.error.empty())
        line.text("error", record.error);
    return line.end();
}

std::string documentJson(const DocumentRecord& record)
{
    JsonLine line;
    line.text("type", "document")
        .text("input", record.input)
        .number("pages", record.pages)
        .number("written", record.written)
        .number("failed", record.failed)
        .number("ms", record.milliseconds)
        .number("exit", record.exitCode)
        .flag("ok", record.exitCode == 0);
    line.number("warning_count", static_cast<long long>(record.warnings.size()));
    line.texts("warnings", record.warnings);
    if (!record.error.empty())
        line.text("error", record.error);
    return line.end();
}

} // namespace xps2img
