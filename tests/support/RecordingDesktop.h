#pragma once

#include "Desktop.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// A desktop that records what the program shows and opens, and answers the
// open-file dialog from a script, so tests never block on a real box.
class RecordingDesktop final : public lumenfold::Desktop {
public:
    enum class Kind { Message, Error };
    struct Shown {
        Kind kind;
        QString text;
        bool closedAtOnce;
    };

    QList<Shown> shown;
    QList<QUrl> opened;
    // Every share shown on the taskbar entry, std::nullopt where it was taken away.
    QList<std::optional<double>> batchProgress;
    QStringList dialogFilters;
    // What the next dialogs answer, in turn; std::nullopt is a cancel.
    QList<std::optional<QStringList>> dialogAnswers;
    // Runs inside every message, as a box's own event loop would let things happen.
    std::function<void(const QString&)> onMessage;

    QStringList messages() const { return textsOf(Kind::Message); }
    QStringList errors() const { return textsOf(Kind::Error); }

    std::optional<QStringList> chooseFilesToOpen(const QString& nameFilter) override
    {
        dialogFilters.append(nameFilter);
        if (dialogAnswers.isEmpty())
            return std::nullopt;
        return dialogAnswers.takeFirst();
    }

    void openExternally(const QUrl& address) override { opened.append(address); }

    void showBatchProgress(std::optional<double> share) override { batchProgress.append(share); }

protected:
    void showMessage(const QString& text, bool closeAtOnce) override
    {
        shown.append({Kind::Message, text, closeAtOnce});
        if (onMessage)
            onMessage(text);
    }

    void showError(const QString& text, bool closeAtOnce) override
    {
        shown.append({Kind::Error, text, closeAtOnce});
    }

private:
    QStringList textsOf(Kind kind) const
    {
        QStringList texts;
        for (const Shown& s : shown)
            if (s.kind == kind)
                texts.append(s.text);
        return texts;
    }
};
