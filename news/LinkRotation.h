#pragma once

#include <QRandomGenerator>

namespace lumenfold::news {

// The entry of the link table that the next tick shows: 0 to 9, each equally
// likely. The window passes QRandomGenerator::global(); tests pass a seeded one.
int pickLinkEntry(QRandomGenerator& generator);

} // namespace lumenfold::news
