// Path geometry mended where MuPDF 1.21's reader would loop forever: path data
// with too few numbers for its last command, segment points that cannot be
// read, and rotation angles too large for MuPDF to reduce. The tokenizer and
// the walk over commands copy how MuPDF splits and reads the geometry, so a
// mended path draws as far as its data goes.
#include "package/MendGeometry.h"

#include "package/MendValues.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace xps2img {

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// MuPDF reduces an angle by adding or subtracting 360 until it lies in
// [0, 360): from about 1e10 on, a float no longer changes by 360 and the loop
// never ends; long before that it takes millions of steps. Returns the angle
// reduced here when it is that large; otherwise nothing to do.
bool reducedAngle(const std::string& text, std::string& reduced)
{
    float value = std::strtof(text.c_str(), nullptr);
    if (std::isnan(value))
        return false;                             // MuPDF reads NaN as 1
    value = std::clamp(value, -FLT_MAX, FLT_MAX); // as fz_atof does
    if (std::fabs(value) < 360000.0f)
        return false;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", std::fmod(static_cast<double>(value), 360.0));
    reduced = buffer;
    return true;
}

// Abbreviated geometry as MuPDF 1.21 splits it: one token per ASCII letter,
// one per run of digits, '.', '+', '-', 'e', 'E' that starts with anything but
// a letter; all else separates.
struct Token {
    size_t start = 0;
    size_t end = 0;
    bool number = false;
};

// Into tokens, whose storage is reused from call to call.
void tokenize(const std::string& s, std::vector<Token>& tokens)
{
    tokens.clear();
    const auto inNumber = [](char c) {
        return isDigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
    };
    size_t p = 0;
    while (p < s.size()) {
        if (isAsciiLetter(s[p])) {
            tokens.push_back({p, p + 1, false});
            ++p;
        } else if (inNumber(s[p])) {
            const size_t start = p;
            while (p < s.size() && inNumber(s[p]))
                ++p;
            tokens.push_back({start, p, true});
        } else {
            ++p;
        }
    }
}

// How many numbers a command takes; -1 for what MuPDF ignores with its numbers.
int argumentCount(char command)
{
    switch (command) {
    case 'F':
    case 'H':
    case 'h':
    case 'V':
    case 'v':
        return 1;
    case 'M':
    case 'm':
    case 'L':
    case 'l':
        return 2;
    case 'S':
    case 's':
    case 'Q':
    case 'q':
        return 4;
    case 'C':
    case 'c':
        return 6;
    case 'A':
    case 'a':
        return 7;
    case 'Z':
    case 'z':
        return 0;
    default:
        return -1;
    }
}

// MuPDF's walk over abbreviated geometry: each command with all its numbers
// goes to visit(command, first, repeated), first the token of its first
// number, repeated whether the numbers repeat the command before them.
// Returns the token where MuPDF would stand still, repeating the last command
// for numbers too few for it (also after Z), or the number of tokens.
template <typename Visit>
size_t walkGeometry(const std::string& data, const std::vector<Token>& tokens, const Visit& visit)
{
    const size_t n = tokens.size();
    size_t i = 0;
    char old = 0;
    while (i < n) {
        const bool number = tokens[i].number;
        const char command = number ? old : data[tokens[i].start];
        if (!number)
            ++i;
        const int count = argumentCount(command);
        if (count < 0) {
            while (i < n && tokens[i].number)
                ++i;
        } else if (count == 0 || i + static_cast<size_t>(count) > n) {
            if (number)
                return i;
        } else {
            visit(command, i, number);
            i += static_cast<size_t>(count);
        }
        old = command;
    }
    return n;
}

} // namespace

bool mendPathData(std::string& data)
{
    thread_local std::vector<Token> tokens;
    tokenize(data, tokens);
    const size_t n = tokens.size();
    std::vector<std::pair<size_t, std::string>> angles; // token index, new text
    const size_t cut = walkGeometry(data, tokens, [&](char command, size_t first, bool) {
        if (command != 'A' && command != 'a')
            return;
        const Token& angle = tokens[first + 2];
        std::string reduced;
        if (angle.number &&
            reducedAngle(data.substr(angle.start, angle.end - angle.start), reduced))
            angles.emplace_back(first + 2, reduced);
    });
    if (cut == n && angles.empty())
        return false;
    std::string mended = data.substr(0, cut < n ? tokens[cut].start : data.size());
    for (auto it = angles.rbegin(); it != angles.rend(); ++it) {
        const Token& token = tokens[it->first];
        mended.replace(token.start, token.end - token.start, it->second);
    }
    data = std::move(mended);
    return true;
}

bool mendPoints(std::string& points)
{
    const auto space = [&points](size_t p) {
        const char c = points[p];
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    size_t p = 0;
    while (p < points.size()) {
        const size_t iteration = p;
        while (p < points.size() && points[p] == ' ')
            ++p;
        // MuPDF reads a point from what is left after the spaces, and on
        // nothing left it dereferences a null pointer.
        const size_t point = p;
        for (int k = 0; p < points.size() && k < 2; ++k) {
            while (p < points.size() && space(p))
                ++p;
            p = numberEnd(points, p);
            while (p < points.size() && space(p))
                ++p;
            if (p < points.size() && points[p] == ',')
                ++p;
        }
        if (p == points.size() && point < points.size())
            return false; // the last point was read to the end
        if (p == point) {
            points.erase(iteration);
            return true;
        }
    }
    return false;
}

bool mendAngle(std::string& angle)
{
    std::string reduced;
    if (!reducedAngle(angle, reduced))
        return false;
    angle = reduced;
    return true;
}

bool hasSegment(const std::string& data)
{
    std::vector<Token> tokens;
    tokenize(data, tokens);
    bool found = false;
    walkGeometry(data, tokens, [&found](char command, size_t, bool repeated) {
        const bool move = command == 'M' || command == 'm';
        found = found || ((!move || repeated) && command != 'F');
    });
    return found;
}

} // namespace xps2img
