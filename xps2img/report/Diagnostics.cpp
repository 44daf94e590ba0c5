#include "report/Diagnostics.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace xps2img {

namespace {

void put(std::FILE* out, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), out);
}

// "... repeated 3 times...", which MuPDF says of its last warning once a
// different one comes or the step ends; the count, or -1 for other text.
int repeatCount(const char* message)
{
    int count = -1;
    int end = 0;
    if (std::sscanf(message, "... repeated %d times...%n", &count, &end) == 1 && end > 0 &&
        message[end] == '\0')
        return count;
    return -1;
}

void tell(const ContextMessages& messages, std::string_view message, int count) noexcept
{
    if (count <= 1) {
        messages.reporter->about(messages.file, messages.page, {"warning: ", message});
        return;
    }
    char times[48];
    std::snprintf(times, sizeof times, " … repeated %d times", count);
    messages.reporter->about(messages.file, messages.page, {"warning: ", message, times});
}

// A warning is told the first time it comes in a step; its repeats are
// counted, and told as one line when the step ends (settle). MuPDF counts
// repeats itself only until it next throws, which it does between most of
// them, and then names no page.
void onWarning(void* user, const char* message) noexcept
{
    // Two workers drawing slices of one page may decode the same image at
    // once; MuPDF keeps one copy and says so. Nothing is wrong with the page.
    const std::string_view text(message);
    if (text.starts_with("found duplicate ") && text.ends_with(" in the store"))
        return;
    auto* messages = static_cast<ContextMessages*>(user);
    auto& warned = messages->warned;
    if (const int count = repeatCount(message); count > 1) {
        if (messages->latest < warned.size()) // MuPDF counts the latest warning it had
            warned[messages->latest].second += count - 1;
        return;
    }
    for (size_t i = 0; i < warned.size(); ++i)
        if (warned[i].first == message) {
            ++warned[i].second;
            messages->latest = i;
            return;
        }
    tell(*messages, message, 1);
    try {
        warned.emplace_back(message, 1);
        messages->latest = warned.size() - 1;
    } catch (...) { // out of memory: its repeats are told as they come
        messages->latest = warned.size();
    }
}

void onError(void* user, const char* message) noexcept
{
    try {
        static_cast<ContextMessages*>(user)->errors.emplace_back(message);
    } catch (...) { // out of memory: the error is lost, the page's own message is not
    }
}

// The pieces joined on the stack (cut when too long), for the supervisor.
void tellSupervisor(RenderReportPipe& supervisor, int page,
                    std::initializer_list<std::string_view> pieces) noexcept
{
    char text[4096];
    size_t size = 0;
    for (std::string_view piece : pieces) {
        const size_t count = std::min(piece.size(), sizeof text - size);
        std::memcpy(text + size, piece.data(), count);
        size += count;
    }
    supervisor.line(page, std::string_view(text, size));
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
    if (m_supervisor) {
        tellSupervisor(*m_supervisor, file ? page : kNoFile, pieces);
        return;
    }
    if (!m_out)
        return;
    char number[16] = {};
    if (page > 0)
        std::snprintf(number, sizeof number, "%d", page);
    ::flockfile(m_out);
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
    // Equal messages of one step are told once, with how often they came, in
    // the order they first came.
    try {
        std::unordered_map<std::string_view, size_t> first;
        std::vector<std::pair<std::string_view, int>> told;
        for (const std::string& error : errors) {
            if (failure && error == failure)
                continue;
            const auto [at, fresh] = first.try_emplace(error, told.size());
            if (fresh)
                told.emplace_back(error, 1);
            else
                ++told[at->second].second;
        }
        for (const auto& [message, count] : told)
            tell(*this, message, count);
        for (const auto& [message, count] : warned)
            if (count > 1)
                tell(*this, message, count);
    } catch (...) { // out of memory: each on its own line
        for (const std::string& error : errors)
            if (!failure || error != failure)
                tell(*this, error, 1);
    }
    errors.clear();
    warned.clear();
    latest = 0;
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
