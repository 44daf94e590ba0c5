#pragma once

// A document of the run as the supervisor keeps it, and what its render
// processes say and how they end, turned into its lines and log.

#include "base/ExitCode.h"
#include "base/Options.h"
#include "package/InputFile.h"
#include "render/ChildProcess.h"
#include "report/Diagnostics.h"
#include "report/DocumentLog.h"

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace xps2img {

// A document of the run as the supervisor keeps it.
struct SupervisedDocument {
    std::string input;
    std::unique_ptr<InputFile> file;
    std::unique_ptr<DocumentLog> log;
    bool opened = false;
    bool finished = false;
    std::vector<int> pages;    // to convert, once a render process has counted them
    std::set<int> ended;       // written or failed
    std::vector<int> retry;    // for a fresh render process
    std::vector<int> isolated; // in flight when a process died: each alone now
    // -f pdf: one file holds every page, so after a fault the whole document
    // is written again, with the pages that failed blank.
    std::vector<int> blank;
    bool again = false;
    int worst = ExitOk;
    int running = 0;
    // Spread over processes (Spread.h): the threads they share, 0 when not;
    // and the slots of those that ended before the document was open, whose
    // shares go to a fresh process once another has opened it.
    int spreadThreads = 0;
    std::vector<int> lostShares;
    int fruitless = 0;
    std::string failure; // what the render process said of the document as a whole
    // What pages not yet ended have said (page 0: the document as a whole):
    // a fresh process that draws one again, after a fault, says it again.
    std::map<int, std::set<std::string>> told;
};

// How a render process ended that did not end by itself with an exit code of
// ours; "" when it did. pageTimeout: the seconds a page may take.
std::string describeEnd(const Child& child, Child::Stop stop, int pageTimeout);

// The pages given to the process that it never started go to a fresh one.
void requeueUnstarted(const Child& child, SupervisedDocument& document);

// The document (index) is open and its pages are spread: each of its
// processes' share of the pages and threads, as each of them works it out
// (Spread.h), and the shares of those that ended before it was open given
// to a fresh process.
void shareOut(SupervisedDocument& document, size_t index, std::list<Child>& children);

// A process of a spread that ended before it had opened the document (its
// memory, say, ran short there and not in the others): its share goes to a
// fresh process, once the document is open.
void shareLeft(const Child& child, SupervisedDocument& document);

// What a document's render processes say and what goes wrong with them,
// turned into lines and the document's log: pages and documents failed, and
// the pages a process left given to fresh ones, alone when one of them may be
// the culprit.
class DocumentReport {
public:
    DocumentReport(Reporter& reporter, Format format)
        : m_reporter(reporter)
        , m_format(format)
    {
    }

    // A message from the child, which works on document: its lines, the
    // document opened, pages started and ended.
    void handle(Child& child, SupervisedDocument& document, const RenderMessage& message);
    // The process died of cause: the page it was on fails, and the pages it
    // had not finished go to fresh processes.
    void fault(Child& child, SupervisedDocument& document, const std::string& cause);
    // No process could be started for these pages (a -p list; all of the
    // document's when it was not open yet): they fail, rather than wait for
    // one for ever.
    void abandon(SupervisedDocument& document, const std::string& pages, const std::string& cause);
    // Told once, however often it fails.
    void failPage(SupervisedDocument& document, int page, std::string_view cause);
    void failDocument(SupervisedDocument& document, const std::string& text);

private:
    void againWithBlanks(const Child& child, SupervisedDocument& document,
                         const std::vector<int>& pending, const std::string& cause);

    Reporter& m_reporter;
    Format m_format;
};

} // namespace xps2img
