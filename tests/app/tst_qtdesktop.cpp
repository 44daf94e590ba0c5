/*
 * Checks the open-file dialog that QtDesktop keeps between uses: who deletes it, and what it
 * remembers. The dialog is a child of the window but also known to the desktop, so both orders of
 * destruction are tried. chooseFilesToOpen blocks while the dialog is up, so a test first arranges
 * the user's action with onDialog and then makes the call.
 */
#include "QtDesktop.h"
#include "TestFiles.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using lumenfold::QtDesktop;

namespace {

// Runs `act` on the open-file dialog once it is up, as the user would.
void onDialog(const std::function<void(QFileDialog&)>& act)
{
    // The timer fires inside the dialog's own event loop, the one place where code can run while
    // the caller is blocked.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // The cast gives null both with no modal widget and with one of another kind; the next
        // tick then looks again.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before acting, so the action runs once even if it lets events through.
        // deleteLater is needed because the timer is still in the middle of its own signal.
        timer->stop();
        timer->deleteLater();
        act(*dialog);
    });
    timer->start();
}

// Finds the field by the object name Qt gives it inside its own dialog; null if there is none.
QLineEdit* nameField(QFileDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

} // namespace

class TestQtDesktop : public QObject {
    Q_OBJECT

private slots:
    // The window goes first at the program's end, and the dialog is its child.
    void windowGoesBeforeTheDesktop()
    {
        auto desktop = std::make_unique<QtDesktop>();
        auto window = std::make_unique<QWidget>();
        desktop->setDialogParent(window.get());
        // Turns null by itself when the dialog is deleted, which is how the test sees it go.
        QPointer<QFileDialog> seen;
        onDialog([&](QFileDialog& dialog) {
            seen = &dialog;
            dialog.reject();
        });
        QCOMPARE(desktop->chooseFilesToOpen(QStringLiteral("XPS文件(*.xps)")), std::nullopt);
        // Without this, a dialog that never appeared would pass the check after the window's end.
        QVERIFY(seen);
        window.reset();
        QVERIFY(!seen);
        desktop.reset(); // must not delete the dialog a second time
    }

    void desktopGoesBeforeTheWindow()
    {
        QWidget window;
        QPointer<QFileDialog> seen;
        {
            QtDesktop desktop;
            desktop.setDialogParent(&window);
            onDialog([&](QFileDialog& dialog) {
                seen = &dialog;
                dialog.reject();
            });
            QCOMPARE(desktop.chooseFilesToOpen(QStringLiteral("XPS文件(*.xps)")), std::nullopt);
        }
        // The window still lives here, so it was the desktop that deleted the dialog.
        QVERIFY(!seen);
    }

    // One dialog for the window's life: its folder stays, the files chosen do not.
    void eachUseStartsWithNothingChosen()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a.xps"), "PK");
        writeFile(dir.filePath("b.xps"), "PK");
        QWidget window;
        QtDesktop desktop;
        desktop.setDialogParent(&window);

        QPointer<QFileDialog> first;
        onDialog([&](QFileDialog& dialog) {
            first = &dialog;
            dialog.setDirectory(dir.path());
            dialog.selectFile(dir.filePath("a.xps"));
            QLineEdit* name = nameField(dialog);
            QVERIFY(name);
            // Several files are typed as quoted names with spaces between them.
            name->setText(QStringLiteral("\"a.xps\" \"b.xps\""));
            // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
            // file dialog's own version still runs.
            static_cast<QDialog&>(dialog).accept(); // as the Open button does
        });
        const std::optional<QStringList> chosen =
            desktop.chooseFilesToOpen(QStringLiteral("XPS文件(*.xps)"));
        QCOMPARE(chosen, std::optional<QStringList>(
                             QStringList{dir.filePath("a.xps"), dir.filePath("b.xps")}));

        // Marker values, so that an action that did not run cannot pass for an empty field.
        QString nameText = QStringLiteral("<not seen>");
        QStringList selectedAtStart{QStringLiteral("<not seen>")};
        QString folder;
        bool sameDialog = false;
        onDialog([&](QFileDialog& dialog) {
            sameDialog = &dialog == first;
            nameText = nameField(dialog) ? nameField(dialog)->text() : QStringLiteral("<none>");
            selectedAtStart = dialog.selectedFiles();
            folder = dialog.directory().absolutePath();
            dialog.reject();
        });
        QCOMPARE(desktop.chooseFilesToOpen(QStringLiteral("XPS文件(*.xps)")), std::nullopt);
        QVERIFY(sameDialog);
        QCOMPARE(nameText, QString());
        // With no file chosen the dialog answers with its folder alone.
        QCOMPARE(selectedAtStart, QStringList{QDir(dir.path()).absolutePath()});
        QCOMPARE(folder, QDir(dir.path()).absolutePath());
    }
};

QTEST_MAIN(TestQtDesktop)
#include "tst_qtdesktop.moc"
