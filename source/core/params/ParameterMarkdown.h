#pragma once

#include <string>

namespace tessivo
{

/** Every parameter of the table as a Markdown table in host order: ID, name, range, default and unit.
    The README carries this very text, and `tessivo-cli --list-parameters` prints it. */
std::string parameterTableMarkdown();

} // namespace tessivo
