#include "JsonReport.h"

#include <nlohmann/json.hpp>

namespace xps2img {

namespace {

// Keys in the order written, so a line reads input, page, output ... as documented.
using Json = nlohmann::ordered_json;

// File names are bytes, not always UTF-8; a name that is not comes out with
// U+FFFD in place of the bad bytes rather than ending the run.
std::string line(const Json& object)
{
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Json orNull(int value)
{
    return value > 0 ? Json(value) : Json(nullptr);
}

} // namespace

std::string pageJson(const PageRecord& record)
{
    Json fields = {
        {"type", "page"},
        {"input", record.input},
        {"page", record.page},
        {"output", record.output.empty() ? Json(nullptr) : Json(record.output)},
        {"width", orNull(record.width)},
        {"height", orNull(record.height)},
        {"ms", record.milliseconds},
        {"ok", record.error.empty()},
        {"warning_count", record.warnings.size()},
        {"warnings", record.warnings},
    };
    if (!record.error.empty())
        fields["error"] = record.error;
    return line(fields);
}

std::string documentJson(const DocumentRecord& record)
{
    Json fields = {
        {"type", "document"},        {"input", record.input},      {"pages", record.pages},
        {"written", record.written}, {"failed", record.failed},    {"ms", record.milliseconds},
        {"exit", record.exitCode},   {"ok", record.exitCode == 0},
    };
    if (!record.error.empty())
        fields["error"] = record.error;
    return line(fields);
}

} // namespace xps2img
