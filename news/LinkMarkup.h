#pragma once

#include <QString>

namespace lumenfold::news {

// The label's rich text for a caption of plain text and anchors. Each anchor in
// exactly the form the program writes, <a href="ADDRESS">TITLE</a> (double
// quotes, lower case, nothing else in the tag), becomes one link to ADDRESS
// showing TITLE; every other character, inside the title or outside any anchor,
// is escaped. So a feed can put links into the label but no images, styles or
// other markup. Show the result with Qt::RichText.
QString linkLabelRichText(const QString& caption);

// Whether an address from the label may go to the desktop's default handler:
// only an http or https URL (scheme in any case) with a host.
bool mayOpenLink(const QString& address);

} // namespace lumenfold::news
