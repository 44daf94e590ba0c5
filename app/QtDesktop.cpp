#include "QtDesktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace lumenfold {

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

QtDesktop::QtDesktop() = default;
QtDesktop::~QtDesktop() = default;

void QtDesktop::setDialogParent(QWidget* parent)
{
    m_parent = parent;
}

void QtDesktop::showMessage(const QString& text, bool closeAtOnce)
{
    if (!closeAtOnce)
        showBox(m_parent, QMessageBox::NoIcon, text);
}

void QtDesktop::showError(const QString& text, bool closeAtOnce)
{
    if (!closeAtOnce)
        showBox(m_parent, QMessageBox::Critical, text);
}

std::optional<QStringList> QtDesktop::chooseFilesToOpen(const QString& nameFilter)
{
    if (!m_openDialog) {
        m_openDialog = std::make_unique<QFileDialog>(m_parent);
        m_openDialog->setFileMode(QFileDialog::ExistingFiles);
        m_openDialog->setAcceptMode(QFileDialog::AcceptOpen);
    }
    m_openDialog->setNameFilter(nameFilter);
    if (m_openDialog->exec() != QDialog::Accepted)
        return std::nullopt;
    return m_openDialog->selectedFiles();
}

void QtDesktop::openExternally(const QUrl& address)
{
    QDesktopServices::openUrl(address);
}

} // namespace lumenfold
