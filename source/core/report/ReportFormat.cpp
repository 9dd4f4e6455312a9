/*
 * Formats report lines. Each format function builds a fresh string through its append twin, so the
 * two always give the same text. Every number goes through appendNumber, which writes in the
 * general format independent of the locale.
 */
#include "core/report/ReportFormat.h"

#include <array>
#include <charconv>

namespace tessivo
{

void appendNumber (std::string& text, double value)
{
    // to_chars in general format with precision 6 is the stream's default "%g", without any locale.
    std::array<char, 32> buffer {};
    // 32 characters hold any double at 6 significant digits; to_chars writes no terminator, so
    // result.ptr marks where the text ends. Examples: 0.1 gives "0.1" and 1234567 gives
    // "1.23457e+06".
    const auto result =
        std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
    text.append (buffer.data(), result.ptr);
}

std::string formatNumber (double value)
{
    std::string text;
    appendNumber (text, value);
    return text;
}

void appendIssueLine (std::string& text, const MixIssue& issue)
{
    text += "- ";
    text += issue.title;
    text += " around ";
    appendNumber (text, issue.frequencyHz);
    text += " Hz\n";
}

std::string formatIssueLine (const MixIssue& issue)
{
    std::string line;
    appendIssueLine (line, issue);
    return line;
}

void appendActionLine (std::string& text, const PlanAction& action)
{
    text += "- ";
    // Processor and move names come from the plan model's text functions; the four numeric fields
    // follow in a fixed order, whatever the move.
    text += processorText (action);
    text += " / ";
    text += moveText (action);
    text += " | freq: ";
    appendNumber (text, action.frequency_hz);
    text += " Hz | gain/threshold: ";
    appendNumber (text, action.gain_db);
    text += " | q/ratio: ";
    appendNumber (text, action.q);
    text += " | amount: ";
    appendNumber (text, action.amount);
    text += '\n';
}

std::string formatActionLine (const PlanAction& action)
{
    std::string line;
    appendActionLine (line, action);
    return line;
}

void appendRejectedPlan (std::string& text, const ValidationResult& validation)
{
    text += "\nPlan rejected:\n";
    // One line per error in the order validation listed them; with no errors only the heading is
    // written.
    for (const auto& error : validation.errors)
    {
        text += "- ";
        text += error;
        text += '\n';
    }
}

std::string formatRejectedPlan (const ValidationResult& validation)
{
    std::string block;
    appendRejectedPlan (block, validation);
    return block;
}

} // namespace tessivo
