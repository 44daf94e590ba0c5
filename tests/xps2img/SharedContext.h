#pragma once

// A MuPDF context that the test's threads clone: with the program's own locks,
// which outlive it.

#include "base/Locks.h"
#include "base/MuPdf.h"

namespace xpstest {

class SharedContext {
public:
    fz_context* get() const { return m_ctx.get(); }
    explicit operator bool() const { return static_cast<bool>(m_ctx); }

private:
    xps2img::Locks m_locks;
    xps2img::ContextPtr m_ctx{nullptr,
                              fz_new_context(nullptr, m_locks.context(), FZ_STORE_DEFAULT)};
};

} // namespace xpstest
