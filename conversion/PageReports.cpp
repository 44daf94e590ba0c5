#include "PageReports.h"

#include <QSocketNotifier>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumenfold {

namespace {

// "page 2147483647 2147483647" is the longest report; anything longer is not one.
constexpr qsizetype kLongestReport = 32;

// A count of up to nine digits, so that it always fits an int.
std::optional<int> countOf(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

std::optional<PageCount> parsePageReport(QByteArrayView line)
{
    const QByteArrayView keyword("page ");
    if (!line.startsWith(keyword))
        return std::nullopt;
    const QByteArrayView counts = line.sliced(keyword.size());
    const qsizetype space = counts.indexOf(' ');
    if (space < 0)
        return std::nullopt;
    const std::optional<int> done = countOf(counts.first(space));
    const std::optional<int> total = countOf(counts.sliced(space + 1));
    if (!done || !total)
        return std::nullopt;
    return PageCount{*done, *total};
}

PageReportPipe::PageReportPipe(Listener listener)
    : m_listener(std::move(listener))
{
    int ends[2];
    // Close-on-exec: no other program the window starts inherits either end.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = ends[0];
    m_writeFd = ends[1];
    // A converter that writes faster than the window reads must never block: it
    // ignores write errors on the descriptor, and a full pipe only loses reports.
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PageReportPipe::readAvailable);
}

PageReportPipe::~PageReportPipe()
{
    closeWriteEnd();
    if (m_readFd >= 0) {
        delete m_notifier;
        ::close(m_readFd);
    }
}

void PageReportPipe::closeWriteEnd()
{
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    m_writeFd = -1;
}

void PageReportPipe::drain()
{
    if (m_readFd >= 0)
        readAvailable();
}

void PageReportPipe::readAvailable()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_readFd, buffer, sizeof buffer);
        if (got > 0) {
            takeLines(QByteArrayView(buffer, got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The converter has ended (0) or there is nothing more for now (EAGAIN).
        if (got == 0)
            m_notifier->setEnabled(false);
        return;
    }
}

void PageReportPipe::takeLines(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        if (!m_skippingLine) {
            m_line += piece;
            if (m_line.size() > kLongestReport) {
                m_skippingLine = true;
                m_line.clear();
            }
        }
        if (end < 0)
            return;
        if (!m_skippingLine)
            if (const std::optional<PageCount> report = parsePageReport(m_line))
                m_listener(*report);
        m_line.clear();
        m_skippingLine = false;
        bytes = bytes.sliced(end + 1);
    }
}

} // namespace lumenfold
