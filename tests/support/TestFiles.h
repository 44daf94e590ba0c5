#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <unistd.h>

// Small file helpers shared by the tests. A write that fails fails the running test.
inline void writeFile(const QString& path, const QByteArray& content = {})
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// The file's bytes, or "<unreadable>" when it cannot be read.
inline QByteArray contentOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Every name in a directory, hidden ones included, sorted by code unit.
inline QStringList entries(const QString& dir)
{
    QStringList names = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    names.sort();
    return names;
}

inline void makeSymlink(const QString& target, const QString& link)
{
    QVERIFY2(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0,
        qPrintable(link));
}

// Root passes every permission check, so tests of refused access run as a user (CI
// runs them a second time as one).
#define SKIP_WHEN_ROOT()                                                                           \
    do {                                                                                           \
        if (::geteuid() == 0)                                                                      \
            QSKIP("root bypasses file permissions");                                               \
    } while (false)
