// Stands in for a file manager in the end-to-end test: a small window that, when
// pressed, drags the files named on its command line as text/uri-list, through
// the X server's real drag-and-drop protocol. It tells on standard output when the
// target has accepted the drag ("accepted"), so the test lets go only then, and
// when the drop has been sent ("ended copy", or "ended ignore" when refused). The
// files go as a file manager sends them: each name's bytes percent-encoded as they
// are, also where they are not valid in the locale's encoding.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

void tell(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class DragSource final : public QWidget {
public:
    explicit DragSource(QByteArray uriList)
        : m_uriList(std::move(uriList))
    {
        setWindowTitle(QStringLiteral("drag source"));
        resize(160, 120);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("text/uri-list"), m_uriList);
        drag->setMimeData(mime);
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
            if (action != Qt::IgnoreAction)
                tell("accepted");
        });
        const Qt::DropAction ended = drag->exec(Qt::CopyAction);
        tell(ended == Qt::CopyAction ? "ended copy" : "ended ignore");
    }

private:
    QByteArray m_uriList;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QByteArray uriList;
    for (int i = 1; i < argc; ++i)
        uriList += "file://" + QUrl::toPercentEncoding(QByteArray(argv[i]), "/") + "\r\n";
    DragSource source(uriList);
    source.move(900, 600);
    source.show();
    return QApplication::exec();
}
