/*
 * Builds the parameter list as Markdown text: one header row, then one row for each kParameters
 * entry in table order. The range and default cells depend on the parameter's kind. Switches get
 * fixed off/on text, the role menu names each index through the role table, and floats print as
 * compact numbers.
 */
#include "core/params/ParameterMarkdown.h"

#include "core/params/ParameterTable.h"

#include <cstdio>

namespace tessivo
{
namespace
{

/** The shortest text that gives the value back at the table's precision ("0.1", "-24", "2000"). */
std::string number (float value)
{
    char text[32];
    // %g keeps six significant digits and drops trailing zeros, so 0.1f prints as "0.1" rather
    // than its full float expansion, and 2000 stays "2000" with no exponent.
    std::snprintf (text, sizeof (text), "%g", static_cast<double> (value));
    return text;
}

std::string roleText (float value)
{
    return trackRoleText (roleForChoice (value));
}

std::string rangeText (const ParameterInfo& p)
{
    switch (p.kind)
    {
    case ParameterKind::Bool:
        return "0 off, 1 on";
    case ParameterKind::Choice:
    {
        std::string names;
        // Walks the menu from minimum to maximum by step. For trackRole, 0 to 8 by 1 gives nine
        // entries, each its index followed by the role's text.
        for (float v = p.minimum; v <= p.maximum; v += p.step)
            names += (names.empty() ? "" : ", ") + std::to_string (static_cast<int> (v)) + " " + roleText (v);
        return names;
    }
    case ParameterKind::Float:
        break;
    }
    return number (p.minimum) + " to " + number (p.maximum) + " in steps of " + number (p.step);
}

std::string defaultText (const ParameterInfo& p)
{
    switch (p.kind)
    {
    case ParameterKind::Bool:
        // Uses the same 0.5 threshold as defaultSwitch.
        return p.defaultValue > 0.5f ? "on" : "off";
    case ParameterKind::Choice:
        return roleText (p.defaultValue);
    case ParameterKind::Float:
        break;
    }
    return number (p.defaultValue);
}

} // namespace

std::string parameterTableMarkdown()
{
    std::string table = "| ID | Name | Range | Default | Unit |\n|---|---|---|---|---|\n";
    for (const auto& p : kParameters)
        table += std::string ("| `") + p.id + "` | " + p.name + " | " + rangeText (p) + " | " +
                 defaultText (p) + " | " + p.unit + " |\n";
    return table;
}

} // namespace tessivo
