#pragma once

#include "Desktop.h"
#include "LumenfoldError.h"

#include <exception>
#include <optional>
#include <utility>

namespace lumenfold {

// Runs a body and returns the message of the error that escaped it, if one did.
template <typename Body> std::optional<QString> failureOf(Body&& body)
{
    try {
        std::forward<Body>(body)();
    } catch (const LumenfoldError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}

// Runs one handler body. An error that escapes it ends the handler at that point
// and is shown as the application's error report; nothing crosses Qt's event loop.
template <typename Body> void guarded(Desktop& desktop, Body&& body)
{
    if (const std::optional<QString> failure = failureOf(std::forward<Body>(body)))
        desktop.errorReport(*failure);
}

} // namespace lumenfold
