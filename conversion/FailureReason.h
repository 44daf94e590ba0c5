#pragma once

#include <QString>

namespace lumenfold {

struct ExecResult;

// What a failed row's tooltip says about its conversion: a short reason in the
// window's language, by how the converter ended (its exit code, a signal, no start),
// and below it the converter's own last line when it wrote one.
QString failureReason(const ExecResult& result);

} // namespace lumenfold
