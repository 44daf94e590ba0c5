#pragma once

#include "Desktop.h"

#include <QPointer>

#include <memory>

class QFileDialog;
class QWidget;

namespace lumenfold {

// The real desktop: Qt message boxes, one open-file dialog for the life of the
// window (it remembers where the user last was), and xdg-open through QDesktopServices.
class QtDesktop final : public Desktop {
public:
    QtDesktop();
    ~QtDesktop() override;

    // Boxes and the dialog are centred on and modal to this window once it exists.
    void setDialogParent(QWidget* parent);

    std::optional<QStringList> chooseFilesToOpen(const QString& nameFilter) override;
    void openExternally(const QUrl& address) override;

protected:
    void showMessage(const QString& text, bool closeAtOnce) override;
    void showError(const QString& text, bool closeAtOnce) override;

private:
    QPointer<QWidget> m_parent;
    std::unique_ptr<QFileDialog> m_openDialog;
};

} // namespace lumenfold
