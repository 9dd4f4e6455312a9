/*
 * Tests the number and line formatting the reports use. formatNumber is checked against fixed
 * texts, against a classic-locale stream for random float bit patterns, and under a comma locale;
 * then the issue, action and rejected-plan lines are checked. ScopedGlobalLocale switches the C++
 * and C global locales for one test and restores them on destruction, and the locale tests skip
 * when the locale cannot be built.
 */
#include "core/report/ReportFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tessivo
{
namespace
{

// PrintTo makes gtest show the expected text as the case's name.
struct NumberCase
{
    double value;
    const char* text;
    friend void PrintTo (const NumberCase& c, std::ostream* os) { *os << c.text; }
};

class NumberFormat : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P (NumberFormat, WritesSixSignificantDigitsInGeneralNotation)
{
    EXPECT_EQ (formatNumber (GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (
    Values, NumberFormat,
    ::testing::Values (NumberCase { -120.0, "-120" }, NumberCase { -23.4567f, "-23.4567" },
                       NumberCase { 0.0137f, "0.0137" }, NumberCase { 1.0e-6f, "1e-06" },
                       NumberCase { 230.0, "230" }, NumberCase { 12.3456789, "12.3457" },
                       NumberCase { 0.000123456f, "0.000123456" }, NumberCase { 1.0e-7f, "1e-07" },
                       NumberCase { 3.0, "3" }, NumberCase { -18.5f, "-18.5" },
                       NumberCase { 0.0123456789f, "0.0123457" }, NumberCase { 123456.0, "123456" },
                       NumberCase { 1234567.0, "1.23457e+06" }, NumberCase { 0.0001, "0.0001" },
                       NumberCase { 0.00001, "1e-05" }, NumberCase { 1.1f, "1.1" },
                       NumberCase { -1.25f, "-1.25" }, NumberCase { 0.28f, "0.28" }, NumberCase { 0.0, "0" },
                       NumberCase { 1.0e300, "1e+300" }));

// Every float bit pattern class (normals, subnormals, zeros, infinities, NaNs) reads as a classic stream
// writes it.
TEST (NumberFormatProperty, MatchesADefaultClassicStreamForRandomFloats)
{
    // A fixed seed repeats the same 20000 bit patterns on every run. memcpy gives the float those
    // 32 bits without an aliasing cast.
    std::mt19937 random (20240611u);
    for (int i = 0; i < 20000; ++i)
    {
        const std::uint32_t bits = random();
        float value = 0.0f;
        std::memcpy (&value, &bits, sizeof (value));

        std::ostringstream stream;
        stream.imbue (std::locale::classic());
        stream << value;
        ASSERT_EQ (formatNumber (value), stream.str()) << "bits " << bits;
    }
}

/** Switches the C and C++ global locales for one test and restores them afterwards. */
class ScopedGlobalLocale
{
public:
    // std::locale throws runtime_error for a name the system lacks. In that case active stays
    // false and the destructor changes nothing.
    explicit ScopedGlobalLocale (const char* name)
    {
        try
        {
            const std::locale wanted (name);
            previous = std::locale::global (wanted);
            std::setlocale (LC_ALL, name);
            active = true;
        }
        catch (const std::runtime_error&)
        {
        }
    }
    // Restores the saved C++ global locale and sets the C locale to "C".
    ~ScopedGlobalLocale()
    {
        if (active)
        {
            std::locale::global (previous);
            std::setlocale (LC_ALL, "C");
        }
    }
    bool isActive() const { return active; }

private:
    std::locale previous;
    bool active = false;
};

TEST (NumberFormatLocale, KeepsThePointUnderACommaLocale)
{
    const ScopedGlobalLocale german ("de_DE.UTF-8");
    if (! german.isActive())
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";

    std::ostringstream localised;
    localised << 1.5;
    // This assertion proves the locale really writes a comma, so the checks below test
    // formatNumber under that locale.
    ASSERT_EQ (localised.str(), "1,5") << "the locale should write a comma";

    EXPECT_EQ (formatNumber (-23.4567f), "-23.4567");
    EXPECT_EQ (formatNumber (1234567.0), "1.23457e+06");
}

MixIssue issue (const char* title, float frequencyHz)
{
    MixIssue i;
    i.title = title;
    i.frequencyHz = frequencyHz;
    return i;
}

TEST (ReportLines, IssueLineNamesTitleAndFrequency)
{
    EXPECT_EQ (formatIssueLine (issue ("Low-mid buildup", 230.0f)), "- Low-mid buildup around 230 Hz\n");
    // A zero frequency is still printed, as around 0 Hz.
    EXPECT_EQ (formatIssueLine (issue ("Spiky transients", 0.0f)), "- Spiky transients around 0 Hz\n");
}

TEST (ReportLines, ActionLineWritesEveryField)
{
    PlanAction action;
    action.processor = stageFromName ("eq");
    action.move = moveFromName ("low_mid_cut");
    action.frequency_hz = 230.0f;
    action.gain_db = -1.25f;
    action.q = 1.1f;
    action.amount = 0.28f;
    action.reason = "not shown";
    // The reason is set but is absent from the expected line, so the action line leaves it out.
    EXPECT_EQ (formatActionLine (action),
               "- eq / low_mid_cut | freq: 230 Hz | gain/threshold: -1.25 | q/ratio: 1.1 | amount: 0.28\n");
}

// Each error gets its own dash line, in input order, after a blank line and the heading.
TEST (ReportLines, RejectedPlanListsEveryErrorInOrder)
{
    ValidationResult validation;
    validation.ok = false;
    validation.errors = { "diagnosis is required", "unknown move: boost_everything" };
    EXPECT_EQ (formatRejectedPlan (validation),
               "\nPlan rejected:\n- diagnosis is required\n- unknown move: boost_everything\n");
}

} // namespace
} // namespace tessivo
