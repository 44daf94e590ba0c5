#include "QtDesktop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>

namespace lumenfold {

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The dialog keeps the files chosen last time selected and their names in its name
// field; after a large import that field crawls on every key and its text could become
// the next answer. QFileDialog offers no call to forget a selection, so its own view
// and name field are cleared (their names are those of Qt's dialog form).
void forgetSelection(QFileDialog& dialog)
{
    if (auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView")))
        view->selectionModel()->clear();
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->clear();
}

} // namespace

QtDesktop::QtDesktop() = default;

QtDesktop::~QtDesktop()
{
    delete m_openDialog.data();
}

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
        m_openDialog = new QFileDialog(m_parent);
        m_openDialog->setFileMode(QFileDialog::ExistingFiles);
        m_openDialog->setAcceptMode(QFileDialog::AcceptOpen);
    }
    forgetSelection(*m_openDialog);
    m_openDialog->setNameFilter(nameFilter);
    if (m_openDialog->exec() != QDialog::Accepted)
        return std::nullopt;
    return m_openDialog->selectedFiles();
}

void QtDesktop::openExternally(const QUrl& address)
{
    QDesktopServices::openUrl(address);
}

void QtDesktop::showBatchProgress(std::optional<double> share)
{
    if (!m_launcherEntry)
        m_launcherEntry.emplace(QDBusConnection::sessionBus());
    m_launcherEntry->showProgress(share);
}

} // namespace lumenfold
