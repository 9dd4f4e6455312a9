// End to end: tessivo-cli's "Analyze Track" against a running tessivo-companion on a free port
// (TESSIVO_COMPANION_PORT moves the command-line tool's client there).

#include "CliTestSupport.h"

#include "../companion/CompanionProcess.h"

#include "CompanionRules.h"
#include "core/plan/PlanJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessivo::clitest
{
namespace
{

using Json = nlohmann::ordered_json;

// The report is expected to name this fixed address even though each test's companion listens on a
// free port; the surrounding newlines make find match only a whole report line.
const std::string kCompanionLine = "\nPlanner: Local Companion Service 127.0.0.1:8788\n";
const std::string kBuiltInLine = "\nPlanner: Built-in fallback planner\n";

/** A loopback port that refuses connections: bound, never listening. */
class RefusingPort
{
public:
    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reads
    // back; with no listen call, connections to it are refused. If socket, bind or getsockname
    // fails, port stays 0, which the tests assert against.
    RefusingPort() : fd (::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 &&
            ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }
    // Closes only a descriptor that socket actually returned.
    ~RefusingPort()
    {
        if (fd >= 0)
            ::close (fd);
    }
    // Copying is deleted so two objects can never close the same descriptor.
    RefusingPort (const RefusingPort&) = delete;
    RefusingPort& operator= (const RefusingPort&) = delete;

    int fd;
    std::uint16_t port = 0;
};

class CliWithCompanion : public ::testing::Test
{
protected:
    // Each test gets a fresh directory holding a stereo take.wav, which is the input for every CLI
    // run.
    void SetUp() override
    {
        dir = freshTestDir();
        input = dir.getChildFile ("take.wav");
        TestRecording recording;
        recording.channels = 2;
        writeAudioFile (input, recording);
    }

    // Clears the port variable so it does not leak into later tests or their CLI runs.
    void TearDown() override { ::unsetenv ("TESSIVO_COMPANION_PORT"); }

    /** Runs "process --analyze-track --json" with the client pointed at the port; returns the JSON. */
    Json analyze (std::uint16_t port, const std::string& role, const char* jsonName)
    {
        ::setenv ("TESSIVO_COMPANION_PORT", std::to_string (port).c_str(), 1);
        // The JSON output path is inside the test directory, and its name lets two runs in one
        // test keep separate files.
        const auto json = dir.getChildFile (jsonName).getFullPathName().toStdString();
        const auto run = runCli ({ "process", input.getFullPathName().toStdString(), "--role", role, "--set",
                                   "eqAmount=100", "--analyze-track", "--json", json },
                                 dir);
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return Json::parse (dir.getChildFile (jsonName).loadFileAsString().toStdString());
    }

    // Gives the companion's directory and the rules file a location inside the per-test directory.
    std::filesystem::path companionDir (const char* name) const
    {
        return std::filesystem::path (dir.getFullPathName().toStdString()) / name;
    }

    juce::File dir;
    juce::File input;
};

TEST_F (CliWithCompanion, DefaultRulesFreezeTheBuiltInPlanUnderTheCompanionsName)
{
    testing::CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, companionDir ("companion"));
    ASSERT_TRUE (companion.port()) << companion.err();

    // Bass is exempt from the non-empty-plan check below; the other two roles must produce
    // actions.
    for (const auto* role : { "Vocal", "Auto", "Bass" })
    {
        const auto withCompanion = analyze (*companion.port(), role, "companion.json");
        // A fresh refusing port makes the client fail to connect, so the CLI reports the built-in
        // fallback planner.
        const RefusingPort nothing;
        ASSERT_NE (nothing.port, 0);
        const auto builtIn = analyze (nothing.port, role, "built-in.json");

        auto report = withCompanion.at ("report").get<std::string>();
        ASSERT_NE (report.find (kCompanionLine), std::string::npos) << report;
        EXPECT_NE (builtIn.at ("report").get<std::string>().find (kBuiltInLine), std::string::npos);
        if (std::string (role) != "Bass")
            EXPECT_FALSE (builtIn.at ("plan").at ("actions").empty()) << role << ": the take should give issues";

        // The plans must match exactly: with default rules, the companion must reproduce the
        // built-in plan.
        EXPECT_EQ (withCompanion.at ("plan"), builtIn.at ("plan")) << role;
        // After the planner line is swapped, the rest of the report must match the built-in report
        // byte for byte.
        report.replace (report.find (kCompanionLine), kCompanionLine.size(), kBuiltInLine);
        EXPECT_EQ (report, builtIn.at ("report").get<std::string>()) << role;
    }
    // Only the last role's request is checked in the companion log.
    EXPECT_TRUE (companion.waitForLog (" POST /plan 200 role=Bass issues=")) << companion.err();
}

// The rule with a -100 dB RMS threshold fires for any audible take. The rule requiring RMS above
// 10 dB never fires, so exactly one action is expected.
const std::string kDrumRules = R"({
  "format": "tessivo-companion-rules", "version": 1,
  "plan_with_issues": { "diagnosis": "Drums need taming.", "confidence": 0.7 },
  "plan_without_issues": { "diagnosis": "Drums are fine.", "confidence": 0.6 },
  "amount_from_severity": { "base": 0.35, "scale": 0.45 },
  "rules": [
    { "name": "boxy drums", "roles": ["Drums"], "above": { "rmsDb": -100 }, "severity": 1,
      "action": { "processor": "eq", "move": "low_mid_cut", "frequency_hz": 250, "gain_db": -3, "q": 1.2,
                  "reason": "Take the box out of the kit." } },
    { "name": "quiet drums", "roles": ["Drums"], "above": { "rmsDb": 10 }, "severity": 1,
      "action": { "processor": "eq", "move": "presence_soften", "frequency_hz": 3000, "gain_db": -2, "q": 1,
                  "reason": "Never fires: nothing is that loud." } }
  ]
})";

TEST_F (CliWithCompanion, FrozenPlanIsTheRulesPlan)
{
    const auto rulesPath = companionDir ("drums.json");
    std::filesystem::create_directories (rulesPath.parent_path());
    // The rules are written to disk for the companion and are also parsed in-process, so the
    // expected plan can be computed independently.
    std::ofstream (rulesPath) << kDrumRules;
    const auto rules = companion::loadRules (kDrumRules, "drums.json");
    ASSERT_TRUE (rules.ok) << ::testing::PrintToString (rules.errors);

    testing::CompanionProcess companion (TESSIVO_COMPANION_PATH, { "--rules", rulesPath.string() },
                                         companionDir ("companion"));
    ASSERT_TRUE (companion.port()) << companion.err();

    const auto doc = analyze (*companion.port(), "Drums", "drums.json");
    EXPECT_NE (doc.at ("report").get<std::string>().find (kCompanionLine), std::string::npos);

    // Drums get no vocal chain and the EQ runs at 100 %, so the frozen plan is the rules' plan as it is.
    AudioFeatures heard;
    // The expected plan is rebuilt from the loudness the CLI measured, and only rmsDb is filled in
    // because both rules test only that field.
    heard.rmsDb = doc.at ("trackMax").at ("rmsDb").get<float>();
    const auto expected = companion::planFromRules (rules.rules, heard, TrackRole::Drums).plan;
    // Exactly one action confirms that only "boxy drums" fired.
    ASSERT_EQ (expected.actions.size(), 1u);
    EXPECT_EQ (doc.at ("plan"), Json::parse (planToJsonString (expected)));
    EXPECT_TRUE (companion.waitForLog (" POST /plan 200 role=Drums issues=boxy drums result=\"plan with 1 action\" "))
        << companion.err();
}

// "88x" is not a number, so the CLI must stop with exit code 2 and this exact message.
TEST_F (CliWithCompanion, PortVariableMustBeAPort)
{
    ::setenv ("TESSIVO_COMPANION_PORT", "88x", 1);
    const auto run = runCli ({ "process", input.getFullPathName().toStdString(), "--analyze-track" }, dir);
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (run.err, "tessivo-cli: TESSIVO_COMPANION_PORT must be a port from 1 to 65535, got: 88x\n");
}

} // namespace
} // namespace tessivo::clitest
