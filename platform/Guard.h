#pragma once

#include "Desktop.h"
#include "LumenfoldError.h"

#include <exception>
#include <utility>

namespace lumenfold {

// Runs one handler body. An error that escapes it ends the handler at that point
// and is shown as the application's error report; nothing crosses Qt's event loop.
template <typename Body> void guarded(Desktop& desktop, Body&& body)
{
    try {
        std::forward<Body>(body)();
    } catch (const LumenfoldError& error) {
        desktop.errorReport(error.message());
    } catch (const std::exception& error) {
        desktop.errorReport(QString::fromLocal8Bit(error.what()));
    }
}

} // namespace lumenfold
