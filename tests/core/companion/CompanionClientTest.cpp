/*
 * Tests the companion client end to end: building the one-line JSON request from a track's
 * features and role, cutting the "plan" object out of a reply, and posting to a local service
 * played by LoopbackCompanionServer behaviours. Each server test starts the server, skips if it is
 * not ready, then calls requestCompanionPlan or postLocalCompanionPlan, which must either adopt
 * the parsed plan or give nothing within kCompanionDeadline. Parameterised suites cover the
 * fallback on bad, slow or broken replies and the HTTP framing rules (status, Content-Length,
 * reply cap) that decide whether a plan is adopted. A seeded mutation test runs the extractor and
 * plan parser on random corruptions of a good reply.
 */
#include "core/companion/CompanionClient.h"

#include "LoopbackCompanionServer.h"
#include "core/plan/PlanJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace tessivo
{
namespace
{

using testing::LoopbackCompanionServer;
using Clock = std::chrono::steady_clock;

// The reason string holds braces and escaped quotes, so the extractor must skip string contents
// when matching braces.
const std::string kPlanObject =
    R"({"diagnosis":"Companion says: tame the mud.","confidence":0.7,"actions":[)"
    R"({"processor":"eq","move":"low_mid_cut","frequency_hz":250,"gain_db":-2,"q":1.2,)"
    R"("amount":0.5,"reason":"Mud {around} 250 Hz, \"boxy\"."}]})";
// Connection: close with no Content-Length, so the body runs until the server closes.
const std::string kHeaders = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
const std::string kGoodBody = R"({"plan":)" + kPlanObject + R"(,"model":"m"})";

// The values test the number format: 12.3456789 is written 12.3457, 1.0e-7 as 1e-07 and -3.0 as
// -3, six significant digits with no trailing zeros.
AudioFeatures requestFeatures()
{
    AudioFeatures f;
    f.rmsDb = -18.5f;
    f.peakDb = -3.0f;
    f.crestFactorDb = 12.3456789f;
    f.transientEnergy = 0.000123456f;
    f.silenceRatio = 0.25f;
    f.stereoWidth = 0.0f;
    f.lowEnergy = 1.0e-7f;
    f.lowMidEnergy = 0.0123456789f;
    f.presenceEnergy = 3.0f;
    f.sibilanceEnergy = -120.0f;
    return f;
}

const std::string kExpectedBody =
    R"({"role":"Vocal","features":{"rmsDb":-18.5,"peakDb":-3,"crestFactorDb":12.3457,"transientEnergy":0.000123456,)"
    R"("silenceRatio":0.25,"stereoWidth":0,"lowEnergy":1e-07,"lowMidEnergy":0.0123457,"presenceEnergy":3,)"
    R"("sibilanceEnergy":-120}})";

TEST (CompanionRequest, BodyIsOneLineOfRoleAndFeaturesInOrder)
{
    // The exact string fixes key order, spacing and number format, so any change to the writer
    // shows up here.
    EXPECT_EQ (buildCompanionPlanRequestJson (requestFeatures(), TrackRole::Vocal), kExpectedBody);
}

TEST (CompanionRequest, RoleTexts)
{
    const auto body808 = buildCompanionPlanRequestJson ({}, TrackRole::Bass808);
    EXPECT_EQ (
        body808.rfind (R"({"role":"808","features":{"rmsDb":-120,"peakDb":-120,"crestFactorDb":0,)", 0), 0u);
    const auto bodyUnknown = buildCompanionPlanRequestJson ({}, static_cast<TrackRole> (42));
    // A role value outside the enum falls back to "Auto".
    EXPECT_EQ (bodyUnknown.rfind (R"({"role":"Auto",)", 0), 0u);
}

TEST (CompanionRequest, NonFiniteFeaturesNeverMakeANonJsonNumber)
{
    auto features = requestFeatures();
    features.rmsDb = std::numeric_limits<float>::infinity();
    features.peakDb = -std::numeric_limits<float>::infinity();
    features.lowEnergy = std::numeric_limits<float>::quiet_NaN();
    const auto body = buildCompanionPlanRequestJson (features, TrackRole::Vocal);

    nlohmann::json request;
    ASSERT_NO_THROW (request = nlohmann::json::parse (body)) << body;
    const auto& sent = request.at ("features");
    // The largest float of each sign, in the six digits every number is written with.
    EXPECT_EQ (sent.at ("rmsDb").get<double>(), 3.40282e38);
    EXPECT_EQ (sent.at ("peakDb").get<double>(), -3.40282e38);
    // NaN is dropped from the object instead of being written, leaving nine of the ten features,
    // while the infinities are clamped.
    EXPECT_FALSE (sent.contains ("lowEnergy"));
    EXPECT_EQ (sent.size(), 9u);
    // Fields after the dropped one are still written.
    EXPECT_EQ (sent.at ("sibilanceEnergy").get<float>(), -120.0f);
}

struct ExtractCase
{
    const char* name;
    std::string text;
    std::string expected;
    friend void PrintTo (const ExtractCase& c, std::ostream* os) { *os << c.name; }
};

class ExtractObject : public ::testing::TestWithParam<ExtractCase>
{
};

TEST_P (ExtractObject, CutsTheFirstObjectAfterTheKey)
{
    // Extraction starts at the first occurrence of the quoted key, needs a colon after it, then
    // takes the next opening brace and its matching close.
    EXPECT_EQ (extractJsonObjectForKey (GetParam().text, "plan"), GetParam().expected);
}

// "nullThenLaterObject" shows the brace found need not belong to the key's own value, "noKey"
// shows "planner" does not match "plan", and "nested" shows spaces around the colon and text
// outside any object are accepted.
INSTANTIATE_TEST_SUITE_P (
    Replies, ExtractObject,
    ::testing::Values (
        ExtractCase { "simple", R"({"plan":{"diagnosis":"d","confidence":0.7,"actions":[]},"model":"m"})",
                      R"({"diagnosis":"d","confidence":0.7,"actions":[]})" },
        ExtractCase { "braceAndQuoteInString", kGoodBody, kPlanObject },
        ExtractCase { "nullThenLaterObject", R"({"plan":null,"other":{"a":1}})", R"({"a":1})" },
        ExtractCase { "unclosed", R"({"plan":{"diagnosis":"d","actions":[)", "" },
        ExtractCase { "noKey", R"({"planner":{"a":1}})", "" }, ExtractCase { "noColon", R"("plan")", "" },
        ExtractCase { "noBrace", R"({"plan":[1,2]})", "" },
        ExtractCase { "firstOccurrenceWins", R"({"plan":{"a":1},"plan":{"b":2}})", R"({"a":1})" },
        ExtractCase { "nested", R"(x "plan" : {"a":{"b":{}}} y)", R"({"a":{"b":{}}})" },
        ExtractCase { "empty", "", "" }));

// Whatever the companion sends: the cut is empty or a brace-delimited piece of the reply, and the plan
// reader survives it.
TEST (ExtractObjectMutation, SurvivesAnyBytes)
{
    // The fixed seed keeps all 20000 rounds reproducible.
    std::mt19937 random (8788u);
    const std::string seed = kHeaders + kGoodBody;
    std::uniform_int_distribution<int> byte (0, 255);
    std::uniform_int_distribution<int> kind (0, 4);

    for (int round = 0; round < 20000; ++round)
    {
        std::string text = seed;
        // Each round makes 1 to 8 edits: overwrite a byte, insert one of five JSON structural
        // characters, erase a byte, truncate, or duplicate up to 63 following bytes.
        const int edits = 1 + static_cast<int> (random() % 8);
        // Truncation can empty the text, and the modulo below needs a size above zero.
        for (int e = 0; e < edits && ! text.empty(); ++e)
        {
            const auto at = random() % text.size();
            switch (kind (random))
            {
            case 0:
                text[at] = static_cast<char> (byte (random));
                break;
            case 1:
                text.insert (at, 1, "{}\"\\:"[random() % 5]);
                break;
            case 2:
                text.erase (at, 1);
                break;
            case 3:
                text.resize (at);
                break;
            default:
                text.insert (at, text.substr (at, random() % 64));
                break;
            }
        }

        const auto cut = extractJsonObjectForKey (text, "plan");
        if (cut.empty())
            continue;
        ASSERT_EQ (cut.front(), '{');
        ASSERT_EQ (cut.back(), '}');
        ASSERT_NE (text.find (cut), std::string::npos);
        const auto parsed = parsePlanJsonString (cut);
        // ok must be true exactly when no errors were recorded, whatever the cut holds.
        ASSERT_EQ (parsed.ok, parsed.errors.empty());
    }
}

/** Runs the client against a server and reports what it got and how long it took. */
struct Exchange
{
    std::optional<MixPlan> plan;
    std::chrono::milliseconds elapsed;
};

Exchange exchange()
{
    // The elapsed time covers the whole request, from connecting to parsing, so the fallback tests
    // can bound it.
    const auto start = Clock::now();
    auto plan = requestCompanionPlan (requestFeatures(), TrackRole::Vocal);
    return { std::move (plan), std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start) };
}

// Allows one second beyond the client deadline before a fallback counts as too slow.
constexpr std::chrono::milliseconds kDeadlineWithSlack =
    kCompanionDeadline + std::chrono::milliseconds (1000);

TEST (CompanionExchange, AdoptsTheReplysPlanAndSendsTheExactRequest)
{
    LoopbackCompanionServer server (LoopbackCompanionServer::reply (kHeaders + kGoodBody));
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";

    const auto result = exchange();
    ASSERT_TRUE (result.plan.has_value());
    EXPECT_EQ (*result.plan, parsePlanJsonString (kPlanObject).plan);
    // Escaped quotes and braces in the reason come through unescaped in the adopted plan.
    EXPECT_EQ (result.plan->actions[0].reason, "Mud {around} 250 Hz, \"boxy\".");

    // The request must carry a Content-Length equal to the body's byte count and ask the server to
    // close after replying.
    EXPECT_EQ (server.request(), "POST /plan HTTP/1.1\r\n"
                                 "Host: 127.0.0.1:8788\r\n"
                                 "Content-Type: application/json\r\n"
                                 "Content-Length: " +
                                     std::to_string (kExpectedBody.size()) +
                                     "\r\n"
                                     "Connection: close\r\n"
                                     "\r\n" +
                                     kExpectedBody);
}

TEST (CompanionExchange, ReplyBodyIsEverythingAfterTheFirstBlankLine)
{
    LoopbackCompanionServer server (LoopbackCompanionServer::reply (kHeaders + "a\r\n\r\nb"));
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";
    // Only the first blank line splits headers from body; the later "\r\n\r\n" stays inside the
    // returned text.
    EXPECT_EQ (postLocalCompanionPlan ("{}"), "a\r\n\r\nb");
}

TEST (CompanionExchange, ReplyWithoutHeadersIsReadWhole)
{
    LoopbackCompanionServer server (LoopbackCompanionServer::reply (kGoodBody));
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";
    // Without a status line, the whole reply is the body.
    const auto result = exchange();
    ASSERT_TRUE (result.plan.has_value());
    EXPECT_EQ (result.plan->diagnosis, "Companion says: tame the mud.");
}

struct FallbackCase
{
    const char* name;
    LoopbackCompanionServer::Behaviour (*behaviour)();
    // Given to the server's constructor; the reset behaviour is run with it both false and true.
    bool readRequestFirst;
    friend void PrintTo (const FallbackCase& c, std::ostream* os) { *os << c.name; }
};

class CompanionFallback : public ::testing::TestWithParam<FallbackCase>
{
};

TEST_P (CompanionFallback, NoPlanWithinTheDeadline)
{
    LoopbackCompanionServer server (GetParam().behaviour(), GetParam().readRequestFirst);
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";

    const auto result = exchange();
    EXPECT_FALSE (result.plan.has_value());
    // Every failure must end in no plan, and none may run past the deadline with slack, not even a
    // server that never answers or drips bytes.
    EXPECT_LT (result.elapsed, kDeadlineWithSlack);
}

std::string paddedReply (std::size_t totalBytes)
{
    std::string reply = kHeaders + kGoodBody;
    // totalBytes must be at least the length of headers plus body, because the padding count is
    // unsigned; the padding is trailing whitespace after the JSON.
    reply.append (totalBytes - reply.size(), ' ');
    return reply;
}

// A reply one byte over kMaxCompanionReplyBytes is refused even though its plan is intact.
INSTANTIATE_TEST_SUITE_P (
    Replies, CompanionFallback,
    ::testing::Values (
        FallbackCase { "planThatFailsToParse",
                       []
                       {
                           // A string confidence and an object for actions make the plan fail to
                           // parse, so no plan is adopted.
                           return LoopbackCompanionServer::reply (
                               kHeaders + R"({"plan":{"diagnosis":"d","confidence":"high","actions":{}}})");
                       },
                       true },
        FallbackCase { "headersOnly", [] { return LoopbackCompanionServer::reply (kHeaders); }, true },
        FallbackCase { "noPlanKey",
                       [] { return LoopbackCompanionServer::reply (kHeaders + R"({"error":"busy"})"); },
                       true },
        FallbackCase { "drippingOneByteEvery200ms",
                       [] {
                           // Hundreds of bytes at one byte per 200 ms take close to a minute, so
                           // the client must stop waiting at its deadline.
                           return LoopbackCompanionServer::drip (kHeaders + kGoodBody,
                                                                 std::chrono::milliseconds (200));
                       },
                       true },
        FallbackCase { "neverAnswers", [] { return LoopbackCompanionServer::silent(); }, true },
        FallbackCase {
            "oneByteOverTheCap",
            [] { return LoopbackCompanionServer::reply (paddedReply (kMaxCompanionReplyBytes + 1)); }, true },
        FallbackCase { "closesAtOnce",
                       [] { return LoopbackCompanionServer::Behaviour ([] (int, const auto&) {}); }, true },
        FallbackCase { "resetBeforeReading", [] { return LoopbackCompanionServer::reset(); }, false },
        FallbackCase { "resetAfterReading", [] { return LoopbackCompanionServer::reset(); }, true }));

std::string withLength (const std::string& statusLine, const std::string& body, std::size_t length)
{
    // Announces the given length, which may differ from the body's size, and sends no Connection
    // header.
    return statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (length) +
           "\r\n\r\n" + body;
}

std::string withLength (const std::string& statusLine, const std::string& body)
{
    // Announces the body's true byte count.
    return withLength (statusLine, body, body.size());
}

/** How a reply's status line, Content-Length and connection decide whether its plan is adopted. */
struct FramingCase
{
    const char* name;
    LoopbackCompanionServer::Behaviour (*behaviour)();
    bool adopted;
    friend void PrintTo (const FramingCase& c, std::ostream* os) { *os << c.name; }
};

class CompanionReplyFraming : public ::testing::TestWithParam<FramingCase>
{
};

TEST_P (CompanionReplyFraming, AdoptsOnlyTheAnnouncedBodyOfA200)
{
    LoopbackCompanionServer server (GetParam().behaviour());
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";

    const auto result = exchange();
    // Adoption needs status exactly 200, at most one numeric Content-Length within the cap whose
    // bytes all arrive, and a body that is the JSON alone with only whitespace around it.
    ASSERT_EQ (result.plan.has_value(), GetParam().adopted);
    if (GetParam().adopted)
        EXPECT_EQ (*result.plan, parsePlanJsonString (kPlanObject).plan);
}

// 201 is refused as well, so only 200 counts as success, and "status2000" shows that a longer code
// is not read as 200.
INSTANTIATE_TEST_SUITE_P (
    Replies, CompanionReplyFraming,
    ::testing::Values (
        FramingCase { "status500WithAPlan",
                      [] {
                          return LoopbackCompanionServer::reply (
                              withLength ("HTTP/1.1 500 Internal Server Error", kGoodBody));
                      },
                      false },
        FramingCase {
            "status404WithAPlanAndNoLength",
            [] { return LoopbackCompanionServer::reply ("HTTP/1.1 404 Not Found\r\n\r\n" + kGoodBody); },
            false },
        FramingCase { "status2000",
                      []
                      { return LoopbackCompanionServer::reply (withLength ("HTTP/1.1 2000 OK", kGoodBody)); },
                      false },
        FramingCase {
            "status201",
            [] { return LoopbackCompanionServer::reply (withLength ("HTTP/1.1 201 Created", kGoodBody)); },
            false },
        // The connection stays open far longer than the deadline; the body is complete, so the plan comes.
        FramingCase {
            "lengthGivenConnectionHeldOpen",
            [] { return LoopbackCompanionServer::replyAndHold (withLength ("HTTP/1.1 200 OK", kGoodBody)); },
            true },
        // Reading past the announced body would run into the reply cap and lose the plan.
        FramingCase { "lengthGivenThenFloodOnTheOpenConnection",
                      [] {
                          return LoopbackCompanionServer::replyThenFlood (
                              withLength ("HTTP/1.1 200 OK", kGoodBody));
                      },
                      true },
        FramingCase { "lowerCaseLengthHeaderAndStatusWithoutText",
                      []
                      {
                          // Header names match in any case, the value may have spaces around it,
                          // HTTP/1.0 is accepted, and a status line without reason text still
                          // counts as 200.
                          return LoopbackCompanionServer::replyThenFlood (
                              "HTTP/1.0 200\r\ncontent-length:  " + std::to_string (kGoodBody.size()) +
                              " \r\n\r\n" + kGoodBody);
                      },
                      true },
        FramingCase { "lengthCutsThePlanShort",
                      [] {
                          return LoopbackCompanionServer::reply (
                              withLength ("HTTP/1.1 200 OK", kGoodBody, kGoodBody.size() / 2));
                      },
                      false },
        FramingCase { "connectionClosedBeforeTheAnnouncedLength",
                      [] {
                          return LoopbackCompanionServer::reply (
                              withLength ("HTTP/1.1 200 OK", kGoodBody, kGoodBody.size() + 10));
                      },
                      false },
        FramingCase { "lengthOverTheCap",
                      []
                      {
                          // A length above the cap is refused without waiting for the held-open
                          // connection to close.
                          return LoopbackCompanionServer::replyAndHold (
                              withLength ("HTTP/1.1 200 OK", kGoodBody, kMaxCompanionReplyBytes + 1));
                      },
                      false },
        FramingCase { "lengthNotANumber",
                      [] {
                          // A value with trailing non-digits is refused, not read as 12.
                          return LoopbackCompanionServer::reply (
                              "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n" + kGoodBody);
                      },
                      false },
        FramingCase { "twoDifferentLengths",
                      []
                      {
                          // Two Content-Length headers that disagree make the reply fail.
                          return LoopbackCompanionServer::reply (
                              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (kGoodBody.size()) +
                              "\r\nContent-Length: 3\r\n\r\n" + kGoodBody);
                      },
                      false },
        FramingCase { "nulAndJunkAfterTheBody",
                      []
                      {
                          // The NUL and junk fall inside the announced length, so the body holds
                          // more than the JSON object.
                          return LoopbackCompanionServer::reply (
                              withLength ("HTTP/1.1 200 OK", kGoodBody + std::string ("\0junk", 5)));
                      },
                      false },
        FramingCase { "secondObjectAfterTheBareBody",
                      [] { return LoopbackCompanionServer::reply (kGoodBody + "\n{}"); }, false },
        FramingCase { "whitespaceAroundTheBody",
                      [] {
                          // A leading space and newline and a trailing CRLF inside the announced
                          // length are tolerated.
                          return LoopbackCompanionServer::reply (
                              withLength ("HTTP/1.1 200 OK", " \n" + kGoodBody + "\r\n"));
                      },
                      true },
        FramingCase { "noLengthReadUntilClose",
                      [] { return LoopbackCompanionServer::reply (kHeaders + kGoodBody); }, true },
        FramingCase { "bareBodyWithoutHeaders", [] { return LoopbackCompanionServer::reply (kGoodBody); },
                      true },
        FramingCase { "bareBodyWithABlankLineInside",
                      [] { return LoopbackCompanionServer::reply ("\r\n\r\n" + kGoodBody); }, true }));

TEST (CompanionExchange, ReplyOfExactlyTheCapIsStillRead)
{
    LoopbackCompanionServer server (LoopbackCompanionServer::reply (paddedReply (kMaxCompanionReplyBytes)));
    if (! server.ready())
        GTEST_SKIP() << "port 8788 is taken";
    // A reply of exactly kMaxCompanionReplyBytes, padded with trailing spaces, is still adopted,
    // so the cap is inclusive.
    EXPECT_TRUE (exchange().plan.has_value());
}

TEST (CompanionExchange, NoServiceReturnsEmptyAtOnce)
{
    const testing::NoCompanionService none;
    if (! none.ready())
        GTEST_SKIP() << "port 8788 is taken";

    const auto start = Clock::now();
    EXPECT_EQ (postLocalCompanionPlan (kExpectedBody), "");
    // With no service, the post must come back empty in under half a second, well inside the
    // deadline.
    EXPECT_LT (Clock::now() - start, std::chrono::milliseconds (500));
    // An empty reply turns into no plan.
    EXPECT_FALSE (requestCompanionPlan ({}, TrackRole::Vocal).has_value());
}

} // namespace
} // namespace tessivo
