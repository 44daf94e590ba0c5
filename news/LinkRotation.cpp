/*
 * Draws a random index whose bound follows the link table's own size.
 */
#include "LinkRotation.h"

#include "LinkTable.h"

namespace lumenfold::news {

int pickLinkEntry(QRandomGenerator& generator)
{
    return static_cast<int>(generator.bounded(static_cast<quint32>(LinkTable{}.size())));
}

} // namespace lumenfold::news
