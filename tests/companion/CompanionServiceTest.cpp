#include "CompanionProcess.h"
#include "CompanionRules.h"

#include "core/companion/CompanionClient.h"
#include "core/plan/PlanFactory.h"
#include "core/plan/PlanJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tessivo::companion
{
namespace
{

using testing::bodyOf;
using testing::CompanionProcess;
using testing::httpExchange;
using testing::planRequest;
using testing::statusOf;

/** A fresh folder of this process: ctest runs each test in its own process, in parallel. */
std::filesystem::path testDir (const std::string& name)
{
    const auto dir =
        std::filesystem::path (TESSIVO_TEST_OUTPUT_DIR) / (name + "-" + std::to_string (::getpid()));
    std::filesystem::remove_all (dir);
    std::filesystem::create_directories (dir);
    return dir;
}

std::string writeFile (const std::filesystem::path& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
    return path.string();
}

AudioFeatures vocalTake()
{
    AudioFeatures f;
    f.rmsDb = -17.25f;
    f.peakDb = -2.5f;
    f.crestFactorDb = 14.75f;
    f.transientEnergy = 0.125f;
    f.silenceRatio = 0.25f;
    f.stereoWidth = 0.5f;
    f.lowEnergy = 0.3125f;
    f.lowMidEnergy = 0.021f;
    f.presenceEnergy = 0.0021f;
    f.sibilanceEnergy = 2.5e-6f;
    return f;
}

/** The plan object of a 200 reply, read with the plug-in's own reader. */
MixPlan replyPlan (const std::string& reply)
{
    const auto parsed = parsePlanJsonString (extractJsonObjectForKey (bodyOf (reply), "plan"));
    EXPECT_TRUE (parsed.ok) << reply;
    return parsed.plan;
}

TEST (CompanionService, DefaultRulesAnswerTheBuiltInPlan)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("default"));
    ASSERT_TRUE (companion.port()) << companion.err();

    for (const auto role : { TrackRole::Vocal, TrackRole::Auto, TrackRole::Bass, TrackRole::Drums })
    {
        const auto reply =
            httpExchange (*companion.port(), planRequest (buildCompanionPlanRequestJson (vocalTake(), role)));
        ASSERT_EQ (statusOf (reply), 200) << reply;
        EXPECT_EQ (replyPlan (reply), PlanFactory().createDeterministicPlan (vocalTake(), role))
            << trackRoleText (role);
    }
    EXPECT_TRUE (companion.waitForLog (" POST /plan 200 role=Vocal issues=low-mid buildup,presence harshness,"
                                       "sibilance result=\"plan with 3 actions\" "))
        << companion.err();
}

const std::string kDrumRules = R"({
  "format": "tessivo-companion-rules", "version": 1,
  "plan_with_issues": { "diagnosis": "Drums need taming.", "confidence": 0.7 },
  "plan_without_issues": { "diagnosis": "Drums are fine.", "confidence": 0.6 },
  "amount_from_severity": { "base": 0.2, "scale": 0.5 },
  "rules": [
    { "name": "boxy drums", "roles": ["Drums"], "above": { "lowMidEnergy": 0.01 }, "severity": 1,
      "action": { "processor": "eq", "move": "low_mid_cut", "frequency_hz": 400, "gain_db": -4, "q": 2,
                  "reason": "Take the box out of the kit." } }
  ]
})";

TEST (CompanionService, AnswersTheRulesPlanFromTheClient)
{
    const auto dir = testDir ("drums");
    const auto rules = loadRules (kDrumRules, "drums.json");
    ASSERT_TRUE (rules.ok) << ::testing::PrintToString (rules.errors);
    CompanionProcess companion (TESSIVO_COMPANION_PATH,
                                { "--rules", writeFile (dir / "drums.json", kDrumRules) }, dir);
    ASSERT_TRUE (companion.port()) << companion.err();

    // Through the plug-in's own client, as "Analyze Track" asks.
    const auto previousPort = companionPort();
    setCompanionPort (*companion.port());
    const auto plan = requestCompanionPlan (vocalTake(), TrackRole::Drums);
    setCompanionPort (previousPort);

    ASSERT_TRUE (plan.has_value()) << companion.err();
    EXPECT_EQ (*plan, planFromRules (rules.rules, vocalTake(), TrackRole::Drums).plan);
    EXPECT_EQ (plan->diagnosis, "Drums need taming.");
    ASSERT_EQ (plan->actions.size(), 1u);
    EXPECT_EQ (plan->actions[0].amount, 0.7f);
}

struct HostileCase
{
    const char* name;
    std::string request;
    int status;
    std::string reason;
    friend void PrintTo (const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class CompanionServiceRefuses : public ::testing::TestWithParam<HostileCase>
{
public:
    static void SetUpTestSuite()
    {
        companion = std::make_unique<CompanionProcess> (TESSIVO_COMPANION_PATH, std::vector<std::string> {},
                                                        testDir ("hostile"));
    }
    static void TearDownTestSuite() { companion.reset(); }

    static std::unique_ptr<CompanionProcess> companion;
};

std::unique_ptr<CompanionProcess> CompanionServiceRefuses::companion;

TEST_P (CompanionServiceRefuses, WithAOneLineReasonAndKeepsServing)
{
    ASSERT_TRUE (companion->port()) << companion->err();
    const auto port = *companion->port();
    const auto& c = GetParam();

    const auto reply = httpExchange (port, c.request);
    EXPECT_EQ (statusOf (reply), c.status) << reply;
    EXPECT_EQ (bodyOf (reply), c.reason + "\n");

    const auto good =
        httpExchange (port, planRequest (buildCompanionPlanRequestJson (vocalTake(), TrackRole::Vocal)));
    EXPECT_EQ (statusOf (good), 200) << good;
    EXPECT_FALSE (companion->exited());
}

std::string featuresWith (const std::string& replace, const std::string& by)
{
    auto body = buildCompanionPlanRequestJson (vocalTake(), TrackRole::Vocal);
    return body.replace (body.find (replace), replace.size(), by);
}

const std::string kTooLarge = "payload too large: the request body is limited to 65536 bytes";

INSTANTIATE_TEST_SUITE_P (
    Requests, CompanionServiceRefuses,
    ::testing::Values (
        HostileCase { "oneMebibyteBody", planRequest (std::string (1 << 20, 'x')), 413, kTooLarge },
        HostileCase { "oneByteOverTheCap", planRequest (std::string (65537, ' ')), 413, kTooLarge },
        HostileCase { "chunkedBody",
                      "POST /plan HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411,
                      "length required: send the body with a Content-Length, not chunked" },
        HostileCase { "garbageBody", planRequest ("\x01\xff garbage {"), 400,
                      "bad request: the body is not valid JSON" },
        HostileCase { "garbageRequestLine", "\x16\x03\x01 garbage\r\n\r\n", 400,
                      "bad request: malformed HTTP request" },
        HostileCase { "jsonArray", planRequest ("[1,2]"), 400,
                      "bad request: the body must be a JSON object" },
        HostileCase { "unknownRole", planRequest (R"({"role":"Kazoo","features":{}})"), 400,
                      "bad request: unknown role" },
        HostileCase { "missingFeature", planRequest (featuresWith ("\"rmsDb\":-17.25,", "")), 400,
                      "bad request: features.rmsDb must be a finite number" },
        HostileCase { "featureBeyondFloat", planRequest (featuresWith ("-17.25", "-1e39")), 400,
                      "bad request: features.rmsDb must be a finite number" },
        HostileCase { "get", planRequest ("", "GET"), 405, "method not allowed: use POST /plan" },
        HostileCase { "put", planRequest ("{}", "PUT"), 405, "method not allowed: use POST /plan" },
        HostileCase { "wrongPath", planRequest ("{}", "POST", "/plan/../etc/passwd"), 404,
                      "not found: this service answers POST /plan only" },
        HostileCase { "getRoot", planRequest ("", "GET", "/"), 404,
                      "not found: this service answers POST /plan only" }));

TEST (CompanionService, BodyOfExactlyTheCapIsServed)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("cap"));
    ASSERT_TRUE (companion.port()) << companion.err();
    auto body = buildCompanionPlanRequestJson (vocalTake(), TrackRole::Vocal);
    body.append (65536 - body.size(), ' ');
    EXPECT_EQ (statusOf (httpExchange (*companion.port(), planRequest (body))), 200);
}

TEST (CompanionService, LogsOneLinePerRequestAndStopsCleanlyOnSigterm)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("log"));
    ASSERT_TRUE (companion.port()) << companion.err();
    httpExchange (*companion.port(), planRequest (buildCompanionPlanRequestJson ({}, TrackRole::Keys)));
    httpExchange (*companion.port(), planRequest ("{\n}\n", "POST", "/a%0Ab"));

    const auto stopped = companion.stop();
    EXPECT_EQ (stopped.exitCode, 0);
    std::istringstream lines (stopped.err);
    std::vector<std::string> all;
    for (std::string line; std::getline (lines, line);)
        all.push_back (line);
    ASSERT_EQ (all.size(), 4u) << stopped.err;
    // The two requests may be logged in either order: each line is written once its answer is out.
    const auto logged = [&all] (const std::string& part)
    { return all[1].find (part) != std::string::npos || all[2].find (part) != std::string::npos; };
    EXPECT_TRUE (logged (" POST /plan 200 role=Keys issues=none result=\"plan with 0 actions\" "))
        << stopped.err;
    // The decoded line feed in the path stays inside the one line.
    EXPECT_TRUE (logged (" POST /a?b 404 role=- issues=- result=\"not found")) << stopped.err;
    EXPECT_EQ (all[3], "tessivo-companion: stopped");
}

struct StartCase
{
    const char* name;
    std::vector<std::string> args;
    std::string rulesFile; // written to rules.json and passed with --rules when not empty
    int exitCode;
    std::vector<std::string> messages;
    friend void PrintTo (const StartCase& c, std::ostream* os) { *os << c.name; }
};

class CompanionStart : public ::testing::TestWithParam<StartCase>
{
};

TEST_P (CompanionStart, IsRefusedWithAMessage)
{
    const auto& c = GetParam();
    const auto dir = testDir (std::string ("start-") + c.name);
    auto args = c.args;
    if (! c.rulesFile.empty())
        args.insert (args.end(), { "--rules", writeFile (dir / "rules.json", c.rulesFile) });

    CompanionProcess companion (TESSIVO_COMPANION_PATH, args, dir);
    const auto ended = companion.waitForExit();
    EXPECT_EQ (ended.exitCode, c.exitCode) << ended.err;
    EXPECT_FALSE (companion.port());
    for (const auto& message : c.messages)
        EXPECT_NE (ended.err.find (message), std::string::npos) << ended.err;
}

std::string drumRulesWith (const std::string& replace, const std::string& by)
{
    auto text = kDrumRules;
    return text.replace (text.find (replace), replace.size(), by);
}

INSTANTIATE_TEST_SUITE_P (
    Starts, CompanionStart,
    ::testing::Values (
        StartCase {
            "boost3dBAt8kHz",
            {},
            drumRulesWith (R"("frequency_hz": 400, "gain_db": -4)", R"("frequency_hz": 8000, "gain_db": 3)"),
            1,
            { "refusing the rules",
              "rules.json:8: rule \"boxy drums\": eq cut is outside safe range for move: low_mid_cut",
              "rules.json:8: rule \"boxy drums\": sibilance frequencies must not be boosted to fix "
              "sibilance" } },
        StartCase { "notJson", {}, "{ \"rules\": [", 1, { "rules.json:1: invalid JSON: " } },
        StartCase { "numberBeyondADouble",
                    {},
                    drumRulesWith ("400", "1e400"),
                    1,
                    { "refusing the rules", "rules.json:8: number out of range: 1e400" } },
        StartCase { "numberBeyondADoubleChecked",
                    { "--check" },
                    drumRulesWith ("400", "1e400"),
                    1,
                    { "refusing the rules", "rules.json:8: number out of range: 1e400" } },
        StartCase { "missingRulesFile",
                    { "--rules", "/nonexistent/rules.json" },
                    "",
                    1,
                    { "cannot open rules file: /nonexistent/rules.json" } },
        StartCase { "nonLoopbackBind",
                    { "--bind", "0.0.0.0" },
                    "",
                    2,
                    { "refusing to listen on 0.0.0.0, which is not a loopback address", "--allow-remote" } },
        StartCase { "hostNameBind",
                    { "--bind", "localhost" },
                    "",
                    2,
                    { "--bind needs a numeric IPv4 or IPv6 address, got: localhost" } },
        StartCase { "unknownOption", { "--verbose" }, "", 2, { "unknown argument: --verbose" } }));

TEST (CompanionService, PortInUseIsRefused)
{
    CompanionProcess first (TESSIVO_COMPANION_PATH, {}, testDir ("first"));
    ASSERT_TRUE (first.port()) << first.err();

    // A second instance on the same port would share it (SO_REUSEPORT) and answer with other rules.
    CompanionProcess second (TESSIVO_COMPANION_PATH, { "--port", std::to_string (*first.port()) },
                             testDir ("second"));
    const auto ended = second.waitForExit (std::chrono::seconds (5));
    EXPECT_EQ (ended.exitCode, 1) << ended.err;
    EXPECT_NE (ended.err.find ("cannot listen on 127.0.0.1 port"), std::string::npos) << ended.err;
}

} // namespace
} // namespace tessivo::companion
