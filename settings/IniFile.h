#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

namespace lumenfold {

// An INI file held line by line, read and changed by the rules of Windows' profile
// strings, which the settings file has always followed:
// - section and key names are found regardless of letter case, with the white space
//   around them ignored; only the first section of a name is looked at, and in it the
//   first key of a name;
// - a section line is "[" name "]" (a line without the closing bracket starts no
//   section); a key line is the name, "=", then the value, white space around the value
//   ignored; one pair of enclosing single or double quotes is dropped from the value;
// - a value is read as at most 2047 characters.
// Unlike QSettings it keeps the file as it is: a change touches one line (or adds
// lines), and every other line and byte stays exactly as it was, line endings included.
// New lines end in CR LF. A file that begins with the UTF-16LE byte-order mark is read
// and written as UTF-16LE; any other is the locale's 8-bit text (a UTF-8 byte-order mark
// is kept and skipped).
class IniFile {
public:
    enum class Encoding { Local8Bit, Utf16LE };

    static constexpr qsizetype MaxValueLength = 2047;

    // An empty file, as a new one is written: 8-bit text, no byte-order mark.
    IniFile() = default;
    // Any bytes at all; nothing is refused, junk simply holds no sections.
    static IniFile fromBytes(const QByteArray& bytes);

    Encoding encoding() const { return m_encoding; }

    // The value of the key in the section; empty when either is missing.
    QString value(QStringView section, QStringView key) const;

    // Sets the key in the section, adding the key at the end of the section's lines or
    // the section at the end of the file when missing. A value with white space at
    // either end, or that starts and ends with the same quote mark, is written between
    // double quotes so that it reads back exactly as given. Returns false, changing
    // nothing, for a value that one line cannot hold (CR, LF or NUL in it).
    bool setValue(QStringView section, QStringView key, const QString& value);

    QByteArray toBytes() const;

private:
    struct Line {
        QByteArray raw;    // the line's bytes in the file's encoding, without its ending
        QByteArray ending; // CR LF, LF, or nothing for a last line without one
        QString text;      // the decoded text of raw
    };
    struct Location {
        qsizetype section = -1;
        qsizetype key = -1;
        qsizetype lastInSection = -1; // the last line of the section that is not blank
    };

    Location find(QStringView section, QStringView key) const;
    Line makeLine(const QString& text) const;
    QByteArray encode(const QString& text) const;
    QString decode(const QByteArray& raw) const;

    Encoding m_encoding = Encoding::Local8Bit;
    QByteArray m_byteOrderMark;
    QList<Line> m_lines;
    QByteArray m_strayByte; // the odd last byte of a UTF-16 file; stays the last byte
};

} // namespace lumenfold
