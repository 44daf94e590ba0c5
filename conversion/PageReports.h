#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <functional>
#include <optional>

class QSocketNotifier;

namespace lumenfold {

// How far the converter is with its document: the pages that have ended (written or
// failed) and the pages it converts.
struct PageCount {
    int done = 0;
    int total = 0;
    bool operator==(const PageCount&) const = default;
};

// One line of the converter's page reports, "page DONE TOTAL" without its line end;
// nothing for any other line.
std::optional<PageCount> parsePageReport(QByteArrayView line);

// The pipe on which a converter reports each page that ends: it gets the write end
// (as a descriptor named by XPS2IMG_PROGRESS_FD), this side reads the lines as they
// come and hands on each report. Lines that are not reports are passed over.
class PageReportPipe final : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(PageCount)>;
    explicit PageReportPipe(Listener listener);
    ~PageReportPipe() override;
    PageReportPipe(const PageReportPipe&) = delete;
    PageReportPipe& operator=(const PageReportPipe&) = delete;

    // The end the converter writes to; -1 when no pipe could be made, and the
    // converter then runs without reporting.
    int writeEnd() const { return m_writeFd; }
    // Closes this process's copy of the write end once the converter has its own, so
    // that the converter's end is the pipe's end.
    void closeWriteEnd();
    // Reads whatever the converter wrote before it ended.
    void drain();

private:
    void readAvailable();
    void takeLines(QByteArrayView bytes);

    Listener m_listener;
    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_line;
    // Set while the rest of a line too long to be a report is passed over.
    bool m_skippingLine = false;
};

} // namespace lumenfold
