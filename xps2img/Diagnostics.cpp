/*
 * Sends messages to the reporter's stream one whole line at a time and carries what MuPDF says
 * about a page into it. A warning is printed as soon as it is raised, while errors collect in
 * ContextMessages until settle() learns which of them the caller reports itself. The context holds
 * a bare pointer to that object from listen() on, so stopListening() has to come before the object
 * goes away.
 */
#include "Diagnostics.h"

namespace xps2img {

namespace {

void put(std::FILE* out, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), out);
}

void onWarning(void* user, const char* message) noexcept
{
    auto* messages = static_cast<ContextMessages*>(user);
    messages->reporter->about(messages->file, messages->page, {"warning: ", message});
}

void onError(void* user, const char* message) noexcept
{
    try {
        static_cast<ContextMessages*>(user)->errors.emplace_back(message);
    } catch (...) { // out of memory: the error is lost, the page's own message is not
    }
}

} // namespace

void Reporter::line(std::initializer_list<std::string_view> pieces) noexcept
{
    write(nullptr, 0, pieces);
}

void Reporter::about(std::string_view file, int page,
                     std::initializer_list<std::string_view> pieces) noexcept
{
    write(&file, page, pieces);
}

void Reporter::write(const std::string_view* file, int page,
                     std::initializer_list<std::string_view> pieces) noexcept
{
    if (!m_out)
        return;
    char number[16] = {};
    if (page > 0)
        std::snprintf(number, sizeof number, "%d", page);
    ::flockfile(m_out);
    // The stream stays locked from before hide() until after redraw(), so no other thread's line
    // can fall between them.
    if (m_progress)
        m_progress->hide();
    if (file) {
        put(m_out, "xps2img: ");
        put(m_out, *file);
        put(m_out, ": ");
    }
    if (file && page > 0) {
        put(m_out, "page ");
        put(m_out, number);
        put(m_out, ": ");
    }
    for (std::string_view piece : pieces)
        put(m_out, piece);
    std::fputc('\n', m_out);
    if (m_progress)
        m_progress->redraw();
    std::fflush(m_out);
    ::funlockfile(m_out);
}

void ContextMessages::settle(const char* failure) noexcept
{
    // An error with the same text as failure is skipped: errors "a" and "b" with failure "b" print
    // only "warning: a". A null failure prints them all.
    for (const std::string& error : errors)
        if (!failure || error != failure)
            reporter->about(file, page, {"warning: ", error});
    errors.clear();
}

void listen(fz_context* ctx, ContextMessages* messages)
{
    fz_set_warning_callback(ctx, onWarning, messages);
    fz_set_error_callback(ctx, onError, messages);
}

void stopListening(fz_context* ctx)
{
    fz_set_warning_callback(ctx, nullptr, nullptr);
    fz_set_error_callback(ctx, nullptr, nullptr);
}

} // namespace xps2img
