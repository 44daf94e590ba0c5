// The drop's text/uri-list, as any program that starts a drag may fill it.
#include "UriList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray uriList(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)lumenfold::localFilesFromUriList(uriList);
    return 0;
}
