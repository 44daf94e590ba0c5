#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace lumenfold {

// Everything the program asks of the desktop: modal messages, the error report,
// the open-file dialog, opening things with their default handler, a batch's
// progress on the taskbar, and the request to end the program. The window uses the real one; tests
// use a recording fake, so no test ever blocks on a real box.
class Desktop {
public:
    virtual ~Desktop() = default;

    // A modal box with the application title, the text, no icon and one OK button.
    // While an end request is pending, the box closes at once by itself.
    void message(const QString& text) { showMessage(text, m_endRequested); }

    // The application's error report: error icon, the application title, and the
    // text with a "." appended when its last character sorts after ".".
    void errorReport(const QString& text) { showError(withClosingPeriod(text), m_endRequested); }

    // The open-file dialog with one name filter ("description(pattern)"), several
    // files allowed. std::nullopt when the user cancelled.
    virtual std::optional<QStringList> chooseFilesToOpen(const QString& nameFilter) = 0;

    // Hands the address to the desktop's default handler; the outcome is not reported.
    virtual void openExternally(const QUrl& address) = 0;

    // The share of a batch that is done, from 0 to 1, on the program's taskbar entry;
    // std::nullopt takes it away. Where the desktop shows no such thing, nothing happens.
    virtual void showBatchProgress(std::optional<double> share) = 0;

    // Queues the end of the program: the main loop ends as soon as it runs.
    void requestEnd() { m_endRequested = true; }
    bool endRequested() const { return m_endRequested; }

    static QString withClosingPeriod(const QString& text)
    {
        if (!text.isEmpty() && text.back() > QLatin1Char('.'))
            return text + QLatin1Char('.');
        return text;
    }

protected:
    virtual void showMessage(const QString& text, bool closeAtOnce) = 0;
    virtual void showError(const QString& text, bool closeAtOnce) = 0;

private:
    bool m_endRequested = false;
};

} // namespace lumenfold
