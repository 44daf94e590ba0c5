/*
 * Checks that Qt's own texts, on message box buttons and in an edit field's menu, come out in
 * Chinese. initTestCase installs the translations on the application, and the tests after it build
 * their widgets with those in place.
 */
#include "ProgramStart.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <memory>

using namespace lumenfold;

// Runs with LANG, LC_ALL and LANGUAGE set to zh_CN (see CMakeLists.txt): Qt takes the
// user's language from them, whether or not the C library has that locale.
class TestQtTranslations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Checked first, so that a wrong environment is not mistaken for missing translations.
        QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
        QVERIFY2(installQtTranslations(*QCoreApplication::instance()),
                 "Qt's Chinese translations (qt6-translations-l10n) are not installed");
    }

    void messageBoxButtonsSpeakChinese()
    {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Lumenfold"), QStringLiteral("完成"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    }

    void editFieldMenuSpeaksChinese()
    {
        QLineEdit edit;
        // The caller owns this menu, hence the unique_ptr.
        const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                texts.append(action->text());
        QVERIFY(!texts.isEmpty());
        // An entry needs at least one Chinese character, so Latin letters beside it, as in a
        // shortcut, are allowed.
        for (const QString& text : texts)
            QVERIFY2(!text.contains(QLatin1String("Undo")) &&
                         !text.contains(QLatin1String("Paste")) &&
                         text.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))),
                     qPrintable(texts.join(u'|')));
    }
};

QTEST_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
