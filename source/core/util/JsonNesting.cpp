/*
 * Scans the text once, tracking string state and bracket depth, and stops at the first opening
 * bracket that goes past the limit.
 */
#include "core/util/JsonNesting.h"

namespace tessivo
{

std::optional<std::size_t> jsonNestingExceededAt (std::string_view text, int maxDepth) noexcept
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            // A backslash escapes the next character, so \" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > maxDepth)
            return i;
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return std::nullopt;
}

} // namespace tessivo
