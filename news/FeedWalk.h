#pragma once

#include "LinkTable.h"

#include <QByteArray>

#include <optional>

namespace lumenfold::news {

// Reads a feed body (UTF-8, whatever its declaration says) and turns its items
// into anchors. Items are the elements named exactly "item" two levels below
// the root (the first element of the document); an item's child node 0 is the
// title and child node 1 the address, whatever they are called. Child nodes are
// the attributes in order, then the elements, text runs (trimmed; white-space
// only runs do not count), CDATA sections, comments and processing
// instructions in document order.
//
// std::nullopt means the feed failed: no root element at all, an item with
// fewer than two child nodes, or a reader that ran out of memory. Faults in
// the markup otherwise stop the reading, and the walk takes what was read up
// to the fault. A document without items gives ten empty entries. Only the
// first ten items count; later ones are not looked at.
std::optional<LinkTable> walkFeed(const QByteArray& body);

} // namespace lumenfold::news
