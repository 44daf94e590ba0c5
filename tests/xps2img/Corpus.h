#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTest>

#include <mupdf/fitz.h>

#include <cstdio>

// The shared corpus of XPS documents and a MuPDF context to read it with,
// for the tests that go through every document of it (lumenfold_add_qtest's
// CORPUS, which names the folder: the cache variable LUMENFOLD_CORPUS).
namespace xpstest {

inline const QString kCorpus = QStringLiteral(LUMENFOLD_CORPUS_DIR);

// The documents of one folder of the corpus ("real", "generated"), sorted,
// so that the rows of a table keep their order from run to run.
inline QStringList corpusDocuments(const QString& folder)
{
    QDirIterator it(kCorpus + "/" + folder, {"*.xps", "*.oxps"}, QDir::Files);
    QStringList paths;
    while (it.hasNext())
        paths.append(it.next());
    paths.sort();
    return paths;
}

// A context with document handlers whose warnings and errors go nowhere: the
// damaged documents of the corpus would fill the test's log otherwise.
inline fz_context* quietContext()
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        return nullptr;
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_register_document_handlers(ctx);
    return ctx;
}

// Runs the test when the corpus is there. Without it nothing can run, and the
// test says so with CTest's skip code rather than passing; under CI (CI=true)
// a missing corpus is a failure, so that a run without it cannot look green.
inline int runWithCorpus(QObject* test, int argc, char** argv)
{
    if (!QFileInfo(kCorpus).isDir()) {
        const bool ci = qEnvironmentVariable("CI") == QLatin1String("true");
        std::fprintf(stderr, "%s: no corpus at %s (LUMENFOLD_CORPUS)%s\n", ci ? "FAIL" : "SKIP",
                     qPrintable(kCorpus), ci ? ", and CI=true: the corpus tests must run" : "");
        return ci ? 1 : LUMENFOLD_SKIP_RETURN_CODE;
    }
    return QTest::qExec(test, argc, argv);
}

} // namespace xpstest

// QTEST_GUILESS_MAIN for the tests of the corpus.
#define LUMENFOLD_CORPUS_TEST_MAIN(TestObject)                                                     \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        TestObject test;                                                                           \
        return xpstest::runWithCorpus(&test, argc, argv);                                          \
    }
