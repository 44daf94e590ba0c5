#pragma once

#include <QMetaType>
#include <QString>

#include <array>

namespace lumenfold::news {

// The news links: ten entries, each empty or the text of one anchor
// <a href="ADDRESS">TITLE</a>.
using LinkTable = std::array<QString, 10>;

// The feed fetched once at start-up and the maker's home page. Both are build
// settings (LUMENFOLD_NEWS_FEED_URL, LUMENFOLD_HOME_PAGE_URL).
QString NewsFeedUrl();
QString HomePageUrl();

// The ten links handed over when the feed cannot be had: articles about using
// the program, under the home page. Built once, on first use.
const LinkTable& FallbackLinks();

// The anchor text of one link, exactly as the label reads it; nothing is escaped.
QString makeAnchor(const QString& address, const QString& title);

} // namespace lumenfold::news

// Carried by the news thread's queued hand-over.
Q_DECLARE_METATYPE(lumenfold::news::LinkTable)
