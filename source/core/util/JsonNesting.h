#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessivo
{

/** Where brackets and braces outside strings first nest deeper than maxDepth, if they do. Checked before
    any JSON reader sees the text, so hostile nesting costs it neither stack nor memory. */
std::optional<std::size_t> jsonNestingExceededAt (std::string_view text, int maxDepth) noexcept;

} // namespace tessivo
