// The config.ini reader on any file a user or another program left beside the
// window, read and changed the way the window reads and saves its output folder.
#include "IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using lumenfold::IniFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    IniFile file = IniFile::fromBytes(bytes);
    // The reader promises to keep every byte: a file read and written unchanged
    // must come back as it was.
    if (file.toBytes() != bytes)
        std::abort();
    (void)file.value(u"config", u"savedir");

    // A folder saved into that file reads back exactly, quotes and spaces included.
    const QString folder = QStringLiteral(" D:\\输出 \"1\" ");
    if (file.setValue(u"config", u"savedir", folder) &&
        IniFile::fromBytes(file.toBytes()).value(u"config", u"savedir") != folder)
        std::abort();
    return 0;
}
