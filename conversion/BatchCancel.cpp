/*
 * Sets the flag before signalling, and signals at most once.
 */
#include "BatchCancel.h"

namespace lumenfold {

void BatchCancel::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    emit cancelled();
}

} // namespace lumenfold
