/*
 * Supplies the two addresses set by the build, the anchor format and a built-in table of article
 * links. buildFallbackLinks joins the home page address with each page name and passes it through
 * makeAnchor, and FallbackLinks keeps the result for later calls.
 */
#include "LinkTable.h"

#ifndef LUMENFOLD_NEWS_FEED_URL
#error "LUMENFOLD_NEWS_FEED_URL must come from the build"
#endif
#ifndef LUMENFOLD_HOME_PAGE_URL
#error "LUMENFOLD_HOME_PAGE_URL must come from the build"
#endif

namespace lumenfold::news {

QString NewsFeedUrl()
{
    return QStringLiteral(LUMENFOLD_NEWS_FEED_URL);
}

QString HomePageUrl()
{
    return QStringLiteral(LUMENFOLD_HOME_PAGE_URL);
}

QString makeAnchor(const QString& address, const QString& title)
{
    // These pieces must match the ones linkLabelRichText searches for, or the label shows the
    // anchor as plain text.
    return QStringLiteral("<a href=\"") + address + QStringLiteral("\">") + title +
           QStringLiteral("</a>");
}

namespace {

LinkTable buildFallbackLinks()
{
    // The articles live in "articles/" under the home page; a home page set
    // without its closing "/" still gets one between the two.
    QString base = HomePageUrl();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    base += QStringLiteral("articles/");

    struct Article {
        const char* page;
        const char* title;
    };
    // The count must equal LinkTable's: the loop below runs over the articles and would write past
    // the table if there were more.
    static constexpr std::array<Article, 10> articles{{
        {"batch-conversion.html", "批量转换：一次把多个XPS文件转换为JPEG图片"},
        {"resolution.html", "输出图片的分辨率（300 dpi）说明"},
        {"output-folder.html", "如何设置并保存输出目录"},
        {"drag-and-drop.html", "把文件拖放到列表中添加XPS文件"},
        {"import-dialog.html", "使用导入对话框一次选择多个文件"},
        {"clear-output-folder.html", "清空输出目录中的JPEG图片"},
        {"page-naming.html", "输出图片的页面命名规则"},
        {"openxps-support.html", "支持OpenXPS（ECMA-388）格式的XPS文档"},
        {"troubleshooting.html", "文件转换失败时的排查方法"},
        {"keyboard.html", "用键盘操作Lumenfold"},
    }};

    LinkTable links;
    for (std::size_t i = 0; i < articles.size(); ++i)
        links[i] = makeAnchor(base + QString::fromUtf8(articles[i].page),
                              QString::fromUtf8(articles[i].title));
    return links;
}

} // namespace

const LinkTable& FallbackLinks()
{
    // C++ guarantees that this initialisation runs once even when threads race for it.
    static const LinkTable links = buildFallbackLinks();
    return links;
}

} // namespace lumenfold::news
