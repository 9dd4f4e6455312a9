/*
 * Builds the plain-text lines of the report, writing each number with std::to_chars so the output
 * does not depend on the locale. Issue and action lines start with "- " and end with a newline. A
 * rejected plan becomes a header followed by one line per validation error.
 */
#include "core/ReportFormat.h"

#include <array>
#include <charconv>

namespace tessivo
{

void appendNumber (std::string& text, double value)
{
    // to_chars in general format with precision 6 is the stream's default "%g", without any locale.
    std::array<char, 32> buffer {};
    const auto result =
        std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
    // 32 chars hold any double at six significant digits: 7800 gives "7800" and 1234567 gives
    // "1.23457e+06".
    text.append (buffer.data(), result.ptr);
}

std::string formatNumber (double value)
{
    std::string text;
    appendNumber (text, value);
    return text;
}

std::string formatIssueLine (const MixIssue& issue)
{
    // For example, "- Sibilance around 7800 Hz".
    std::string line = "- " + issue.title + " around ";
    appendNumber (line, issue.frequencyHz);
    line += " Hz\n";
    return line;
}

std::string formatActionLine (const PlanAction& action)
{
    std::string line = "- " + action.processor + " / " + action.move + " | freq: ";
    appendNumber (line, action.frequency_hz);
    line += " Hz | gain/threshold: ";
    appendNumber (line, action.gain_db);
    line += " | q/ratio: ";
    appendNumber (line, action.q);
    line += " | amount: ";
    appendNumber (line, action.amount);
    line += '\n';
    return line;
}

std::string formatRejectedPlan (const ValidationResult& validation)
{
    // The leading newline sets the block apart from whatever text comes before it.
    std::string block = "\nPlan rejected:\n";
    for (const auto& error : validation.errors)
        block += "- " + error + "\n";
    return block;
}

} // namespace tessivo
