// The news feed walk on any body the feed server could send.
#include "FeedWalk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)lumenfold::news::walkFeed(body);
    return 0;
}
