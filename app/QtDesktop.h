#pragma once

#include "Desktop.h"
#include "LauncherEntry.h"

#include <QPointer>

#include <optional>

class QFileDialog;
class QWidget;

namespace lumenfold {

// The real desktop: Qt message boxes, one open-file dialog for the life of the
// window (it remembers the folder the user was last in; each use starts with nothing
// chosen), xdg-open through QDesktopServices, and the taskbar entry's progress bar
// through the launcher-entry signal on the session bus.
class QtDesktop final : public Desktop {
public:
    QtDesktop();
    ~QtDesktop() override;

    // Boxes and the dialog are centred on and modal to this window once it exists.
    void setDialogParent(QWidget* parent);

    std::optional<QStringList> chooseFilesToOpen(const QString& nameFilter) override;
    void openExternally(const QUrl& address) override;
    void showBatchProgress(std::optional<double> share) override;

protected:
    void showMessage(const QString& text, bool closeAtOnce) override;
    void showError(const QString& text, bool closeAtOnce) override;

private:
    QPointer<QWidget> m_parent;
    // A child of the window once it exists, so it may go with the window: the pointer
    // then knows, and it is deleted only by whoever goes first.
    QPointer<QFileDialog> m_openDialog;
    // Connects to the session bus with the first batch, not at the program's start.
    std::optional<LauncherEntry> m_launcherEntry;
};

} // namespace lumenfold
