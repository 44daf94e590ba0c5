#pragma once

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

#include <mupdf/fitz.h>

// The shared corpus of XPS documents and a MuPDF context to read it with,
// for the tests that go through every document of it.
namespace xpstest {

inline const QString kCorpus = QStringLiteral(LUMENFOLD_SHARED_CORPUS_DIR);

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

} // namespace xpstest
