#include "output/PageFile.h"

#include "base/Posix.h"

#include <cerrno>

namespace xps2img {

int PageFile::send(const void* data, size_t size) noexcept
{
    const std::span<const unsigned char> piece(static_cast<const unsigned char*>(data), size);
    return m_supervisor.sendBytes(m_page, {&piece, 1}) ? 0 : EPIPE;
}

void PageFile::write(const void* data, size_t size)
{
    if (const int error = send(data, size))
        fail("cannot write", error);
}

void PageFile::write(std::span<const std::span<const unsigned char>> pieces)
{
    if (!m_supervisor.sendBytes(m_page, pieces))
        fail("cannot write", EPIPE);
}

void PageFile::commit()
{
    RenderMessage ended;
    ended.kind = RenderMessage::Kind::OutputEnded;
    ended.page = m_page;
    m_supervisor.send(ended);
}

void PageFile::fail(const std::string& action, int error) const
{
    throw OutputError(m_path + ": " + action + ": " + errorText(error));
}

} // namespace xps2img
