#include "IniFile.h"

#include <QtEndian>

#include <optional>

namespace lumenfold {

namespace {

const QByteArray Utf16LeMark("\xFF\xFE", 2);
const QByteArray Utf8Mark("\xEF\xBB\xBF", 3);

// The white space the profile functions skip around names and values. Only ASCII:
// other spaces (an ideographic space, say) can be part of a real folder name.
bool isBlankChar(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankChar(text[begin]))
        ++begin;
    while (end > begin && isBlankChar(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a section line, or nothing when the line starts no section. The name
// ends at the line's last "]", as in the profile functions.
std::optional<QStringView> sectionName(QStringView line)
{
    const QStringView text = trimmed(line);
    if (!text.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = text.lastIndexOf(u']');
    if (close <= 0)
        return std::nullopt;
    return trimmed(text.sliced(1, close - 1));
}

QStringView keyName(QStringView line)
{
    const qsizetype equals = line.indexOf(u'=');
    return trimmed(equals < 0 ? line : line.first(equals));
}

bool quotedByOnePair(QStringView value)
{
    return value.size() >= 2 && value.front() == value.back() &&
           (value.front() == u'"' || value.front() == u'\'');
}

bool needsQuotes(QStringView value)
{
    return !value.isEmpty() &&
           (isBlankChar(value.front()) || isBlankChar(value.back()) || quotedByOnePair(value));
}

} // namespace

IniFile IniFile::fromBytes(const QByteArray& bytes)
{
    IniFile file;
    QByteArrayView body(bytes);
    if (body.startsWith(Utf16LeMark)) {
        file.m_encoding = Encoding::Utf16LE;
        file.m_byteOrderMark = Utf16LeMark;
    } else if (body.startsWith(Utf8Mark)) {
        file.m_byteOrderMark = Utf8Mark;
    }
    body = body.sliced(file.m_byteOrderMark.size());

    // Lines end at LF (the code unit LF in UTF-16); a CR right before it belongs to
    // the ending, so each line keeps exactly the ending it had.
    const qsizetype unit = file.m_encoding == Encoding::Utf16LE ? 2 : 1;
    if (body.size() % unit != 0) {
        file.m_strayByte = body.last(1).toByteArray();
        body.chop(1);
    }
    const auto isUnit = [&](qsizetype at, char c) {
        return body[at] == c && (unit == 1 || body[at + 1] == '\0');
    };
    qsizetype start = 0;
    for (qsizetype at = 0; at < body.size(); at += unit) {
        if (!isUnit(at, '\n'))
            continue;
        const qsizetype endingStart = (at > start && isUnit(at - unit, '\r')) ? at - unit : at;
        Line line;
        line.raw = body.sliced(start, endingStart - start).toByteArray();
        line.ending = body.sliced(endingStart, at + unit - endingStart).toByteArray();
        line.text = file.decode(line.raw);
        file.m_lines.append(line);
        start = at + unit;
    }
    if (start < body.size()) {
        Line line;
        line.raw = body.sliced(start).toByteArray();
        line.text = file.decode(line.raw);
        file.m_lines.append(line);
    }
    return file;
}

IniFile::Location IniFile::find(QStringView section, QStringView key) const
{
    Location where;
    const QStringView wantedSection = trimmed(section);
    const QStringView wantedKey = trimmed(key);
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QString& text = m_lines[i].text;
        if (const auto name = sectionName(text)) {
            if (where.section >= 0)
                break; // only the first section of that name counts
            if (sameName(*name, wantedSection))
                where.section = where.lastInSection = i;
            continue;
        }
        if (where.section < 0)
            continue;
        if (!trimmed(text).isEmpty())
            where.lastInSection = i;
        if (sameName(keyName(text), wantedKey)) {
            where.key = i;
            break;
        }
    }
    return where;
}

QString IniFile::value(QStringView section, QStringView key) const
{
    const Location where = find(section, key);
    if (where.key < 0)
        return {};
    const QString& text = m_lines[where.key].text;
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0)
        return {};
    QStringView value = trimmed(QStringView(text).sliced(equals + 1));
    if (quotedByOnePair(value))
        value = value.sliced(1, value.size() - 2);
    if (value.size() > MaxValueLength) {
        value = value.first(MaxValueLength);
        // Never hand out half of a surrogate pair: it would name no folder at all.
        if (value.back().isHighSurrogate())
            value.chop(1);
    }
    return value.toString();
}

bool IniFile::setValue(QStringView section, QStringView key, const QString& value)
{
    if (value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(u'\0')))
        return false;
    const QString stored = needsQuotes(value) ? u'"' + value + u'"' : value;
    const Location where = find(section, key);
    const QByteArray crlf = encode(QStringLiteral("\r\n"));

    if (where.key >= 0) {
        // Keep the key as it was spelt, and everything before its "=".
        Line& line = m_lines[where.key];
        const qsizetype equals = line.text.indexOf(u'=');
        QString text;
        if (equals >= 0) {
            text = line.text.first(equals + 1);
        } else {
            const QStringView name = keyName(line.text);
            text = line.text.first(name.data() - line.text.constData() + name.size()) + u'=';
        }
        line.text = text + stored;
        line.raw = encode(line.text);
        return true;
    }

    const QString keyLine = key.toString() + u'=' + stored;
    if (where.section >= 0) {
        Line& last = m_lines[where.lastInSection];
        if (last.ending.isEmpty())
            last.ending = crlf;
        m_lines.insert(where.lastInSection + 1, makeLine(keyLine));
        return true;
    }

    if (!m_lines.isEmpty() && m_lines.back().ending.isEmpty())
        m_lines.back().ending = crlf;
    m_lines.append(makeLine(u'[' + section.toString() + u']'));
    m_lines.append(makeLine(keyLine));
    return true;
}

QByteArray IniFile::toBytes() const
{
    QByteArray bytes = m_byteOrderMark;
    for (const Line& line : m_lines)
        bytes += line.raw + line.ending;
    return bytes + m_strayByte;
}

IniFile::Line IniFile::makeLine(const QString& text) const
{
    return Line{encode(text), encode(QStringLiteral("\r\n")), text};
}

QByteArray IniFile::encode(const QString& text) const
{
    if (m_encoding == Encoding::Local8Bit)
        return text.toLocal8Bit();
    // Code units as they are (no validation), so an existing line read and written
    // again stays the same bytes even when it holds a lone surrogate.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<char16_t>(text[i].unicode(), bytes.data() + 2 * i);
    return bytes;
}

QString IniFile::decode(const QByteArray& raw) const
{
    if (m_encoding == Encoding::Local8Bit)
        return QString::fromLocal8Bit(raw);
    QString text(raw.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<char16_t>(raw.constData() + 2 * i));
    return text;
}

} // namespace lumenfold
