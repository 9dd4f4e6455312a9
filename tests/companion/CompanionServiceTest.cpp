/*
 * Runs the built companion service as a child process through CompanionProcess, then speaks HTTP
 * to it over loopback or through the plug-in's own client. With the default rules, the service
 * must answer the built-in planner's plan; with a custom rules file, it must answer the plan that
 * the in-process loader computes. Malformed or oversized requests must get a status and a one-line
 * reason, and the same service must go on serving. Slow, idle and flooding clients must not block
 * other requests or grow peak memory much. Bad start-up arguments and rules must end the process
 * with a set exit code and message, and SIGTERM must stop it with exit code 0 after one log line
 * per request.
 */
#include "CompanionProcess.h"
#include "CompanionRules.h"

#include "core/companion/CompanionClient.h"
#include "core/plan/PlanFactory.h"
#include "core/plan/PlanJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    // The pid suffix keeps parallel test processes out of each other's folders; remove_all clears
    // what an earlier run with the same pid left behind.
    const auto dir =
        std::filesystem::path (TESSIVO_TEST_OUTPUT_DIR) / (name + "-" + std::to_string (::getpid()));
    std::filesystem::remove_all (dir);
    std::filesystem::create_directories (dir);
    return dir;
}

std::string writeFile (const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // handed to the service.
    std::ofstream (path, std::ios::binary) << text;
    return path.string();
}

// Fixed features shared by most tests. Its lowMid, presence and sibilance values each lie between
// the two thresholds probed in the rules test, and the first test expects the default rules to
// report those three issues for Vocal. featuresWith searches the request body for the text
// "\"rmsDb\":-17.25,", so changing rmsDb here breaks two refusal cases.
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
    // Takes the "plan" object out of the body and parses it as the plug-in does. A parse failure
    // is reported, but the plan is still returned and compared, so the caller's check fails too.
    const auto parsed = parsePlanJsonString (extractJsonObjectForKey (bodyOf (reply), "plan"));
    EXPECT_TRUE (parsed.ok) << reply;
    return parsed.plan;
}

// Four roles, each asked over a fresh connection. The answer must equal PlanFactory's
// deterministic plan for the same features and role.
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
    // Each request is logged only after its reply is sent, so this polls. The leading and trailing
    // spaces pin where the fields start and end.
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

// The same rules are loaded in-process as well, so the expected plan comes from planFromRules
// rather than being written out by hand.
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
    // 0.7 is amount_from_severity's base 0.2 plus scale 0.5 times the rule's fixed severity 1.
    EXPECT_EQ (plan->actions[0].amount, 0.7f);
    EXPECT_TRUE (companion.waitForLog (" POST /plan 200 role=Drums issues=boxy drums result=\"plan with 1 action\" "))
        << companion.err();
}

// One hostile request: the raw bytes sent, the status expected, and the reason line. The reply
// body must be that reason plus "\n".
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
    // A single service is started once for all cases of the suite and stopped after the last one,
    // so every case also checks that the earlier ones left it serving.
    static void SetUpTestSuite()
    {
        companion = std::make_unique<CompanionProcess> (TESSIVO_COMPANION_PATH, std::vector<std::string> {},
                                                        testDir ("hostile"));
    }
    static void TearDownTestSuite() { companion.reset(); }

    static std::unique_ptr<CompanionProcess> companion;
};

std::unique_ptr<CompanionProcess> CompanionServiceRefuses::companion;

// After each bad request, a good request on a new connection must get 200 and the process must
// still be running.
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

// Replaces the first occurrence of the text in a Vocal request body. The text must occur there;
// otherwise find returns npos and replace throws std::out_of_range.
std::string featuresWith (const std::string& replace, const std::string& by)
{
    auto body = buildCompanionPlanRequestJson (vocalTake(), TrackRole::Vocal);
    return body.replace (body.find (replace), replace.size(), by);
}

// Each line ends with CRLF, and no blank line follows, so a head built from it never ends unless
// the caller adds "\r\n".
std::string manyLines (int count, const std::string& line)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\r\n";
    return text;
}

const std::string kHeadersTooLarge =
    "request header fields too large: at most 64 lines of 8192 bytes, 16384 bytes in all";
const std::string kTooLarge = "payload too large: the request body is limited to 65536 bytes";

// Limits probed: 65537 bytes is one over the 65536 body cap. 100 header lines exceed 64, and a
// 9000-byte line exceeds 8192. headerFlood never ends its head. 20000 bytes with no line end must
// get 414. The "../" path is not normalised and still gets 404. GET and PUT on /plan get 405, and
// other paths get 404.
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
        HostileCase { "twoContentLengths",
                      "POST /plan HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 12\r\n\r\n{}", 400,
                      "bad request: two different Content-Length headers" },
        HostileCase { "headerLineWithoutColon", "POST /plan HTTP/1.1\r\nContent-Length 2\r\n\r\n{}", 400,
                      "bad request: header line without a colon" },
        HostileCase { "continuationLine",
                      "POST /plan HTTP/1.1\r\nContent-Type: application/json\r\n  ; charset=utf-8\r\n"
                      "Content-Length: 2\r\n\r\n{}",
                      400, "bad request: folded header line" },
        HostileCase { "bareLineFeed", "POST /plan HTTP/1.1\r\nX-Note: a\nContent-Length: 2\r\n\r\n{}", 400,
                      "bad request: CR, LF or NUL inside a line of the head" },
        HostileCase { "gzipBody",
                      "POST /plan HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", 415,
                      "unsupported media type: send the body without Content-Encoding" },
        HostileCase { "manyHeaders", "POST /plan HTTP/1.1\r\n" + manyLines (100, "X-A: b") + "\r\n", 431,
                      kHeadersTooLarge },
        HostileCase { "headerFlood", "POST /plan HTTP/1.1\r\n" + manyLines (200000, "X-Flood: 0123456789"),
                      431, kHeadersTooLarge },
        HostileCase { "longHeaderLine", "POST /plan HTTP/1.1\r\nX-A: " + std::string (9000, 'b') + "\r\n\r\n",
                      431, kHeadersTooLarge },
        HostileCase { "noLineEndWithinTheCap", "POST /" + std::string (20000, 'a'), 414,
                      "request line too long" },
        HostileCase { "get", planRequest ("", "GET"), 405, "method not allowed: use POST /plan" },
        HostileCase { "put", planRequest ("{}", "PUT"), 405, "method not allowed: use POST /plan" },
        HostileCase { "wrongPath", planRequest ("{}", "POST", "/plan/../etc/passwd"), 404,
                      "not found: this service answers POST /plan only" },
        HostileCase { "getRoot", planRequest ("", "GET", "/"), 404,
                      "not found: this service answers POST /plan only" }));

// Trailing spaces are valid JSON whitespace, so padding the body to exactly 65536 bytes keeps it
// valid; together with oneByteOverTheCap, this places the cap exactly.
TEST (CompanionService, BodyOfExactlyTheCapIsServed)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("cap"));
    ASSERT_TRUE (companion.port()) << companion.err();
    auto body = buildCompanionPlanRequestJson (vocalTake(), TrackRole::Vocal);
    body.append (65536 - body.size(), ' ');
    EXPECT_EQ (statusOf (httpExchange (*companion.port(), planRequest (body))), 200);
}

/** Holds connections open against the service from threads of its own until it goes out of scope:
    each sends a request line and then one header line per interval, or nothing at all. */
class SlowClients
{
public:
    // Connections that fail are skipped, so connected() may be below count; tests assert it. Each
    // thread sends the request line, then one "X-Slow-n" header per interval, and never ends the
    // head. It stops once send fails or the destructor sets stopping.
    SlowClients (std::uint16_t port, int count, std::chrono::milliseconds interval, bool idle = false)
    {
        for (int i = 0; i < count; ++i)
        {
            const int fd = testing::connectTo (port);
            if (fd < 0)
                continue;
            sockets.push_back (fd);
            if (! idle)
                threads.emplace_back (
                    [this, fd, interval]
                    {
                        std::string line = "POST /plan HTTP/1.1\r\n";
                        // The first pass sends the request line; each later pass sends the header
                        // built at the end of the previous pass.
                        for (int n = 0; ! stopping && ::send (fd, line.data(), line.size(), MSG_NOSIGNAL) > 0;
                             ++n)
                        {
                            line = "X-Slow-" + std::to_string (n) + ": still coming\r\n";
                            // Sleeping in 10 ms steps lets the destructor's stop request be seen
                            // within about 10 ms, not a whole interval.
                            for (auto waited = std::chrono::milliseconds (0); ! stopping && waited < interval;
                                 waited += std::chrono::milliseconds (10))
                                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                        }
                    });
        }
    }

    // Threads are joined before their sockets close, so no thread is still sending on a descriptor
    // number that may already have been reused.
    ~SlowClients()
    {
        stopping = true;
        for (auto& thread : threads)
            thread.join();
        for (const int fd : sockets)
            ::close (fd);
    }

    std::size_t connected() const { return sockets.size(); }

private:
    // Written by the destructor while the worker threads read it.
    std::atomic<bool> stopping { false };
    std::vector<int> sockets;
    std::vector<std::thread> threads;
};

// Each of these requests, before, waited for the slow clients to give up (which dribbling ones never do).
TEST (CompanionService, AnswersWhileEightClientsDribbleTheirHeads)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("dribble"));
    ASSERT_TRUE (companion.port()) << companion.err();
    // Eight connections each send one header line a second.
    const SlowClients dribbling (*companion.port(), 8, std::chrono::seconds (1));
    ASSERT_EQ (dribbling.connected(), 8u);
    // 1.5 s lets each dribbler send its request line and at least one header before the real
    // request arrives.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));

    const auto reply = httpExchange (
        *companion.port(), planRequest (buildCompanionPlanRequestJson (vocalTake(), TrackRole::Vocal)));
    ASSERT_EQ (statusOf (reply), 200) << reply;
    // The answer must be complete and correct, not just prompt.
    EXPECT_EQ (replyPlan (reply), PlanFactory().createDeterministicPlan (vocalTake(), TrackRole::Vocal));
}

TEST (CompanionService, AnswersPromptlyBesideAHundredIdleConnectionsAndCapsThem)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("idle"));
    ASSERT_TRUE (companion.port()) << companion.err();
    // Baseline of the service's open descriptors, including its listening socket, taken before any
    // idle client connects.
    const auto filesBefore = companion.openFiles();
    // idle is true: the clients only connect and send nothing, so the interval is unused.
    const SlowClients idle (*companion.port(), 100, {}, true);
    ASSERT_EQ (idle.connected(), 100u);

    const auto start = std::chrono::steady_clock::now();
    const auto reply = httpExchange (
        *companion.port(), planRequest (buildCompanionPlanRequestJson (vocalTake(), TrackRole::Bass)));
    // Generous: before, this took 23 s; it takes milliseconds.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
    ASSERT_EQ (statusOf (reply), 200) << reply;
    EXPECT_EQ (replyPlan (reply), PlanFactory().createDeterministicPlan (vocalTake(), TrackRole::Bass));
    // One peer holds at most 32 connections; the oldest idle ones made way.
    EXPECT_LE (companion.openFiles(), filesBefore + 32) << companion.openFiles();
}

TEST (CompanionService, HeaderFloodsLeaveMemoryFlat)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("flood"));
    ASSERT_TRUE (companion.port()) << companion.err();
    // VmHWM is the peak resident size in kB; the baseline is taken after start-up.
    const auto peakBefore = companion.statusKb ("VmHWM");
    ASSERT_GT (peakBefore, 0);

    // Each flood is 400000 lines of 27 bytes, about 10.8 MB, with no blank line, so the head never
    // ends. Each of the four must still be answered 431.
    const auto flood = "POST /plan HTTP/1.1\r\n" + manyLines (400000, "X-Flood: 0123456789abcdef");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (statusOf (httpExchange (*companion.port(), flood)), 431);
    // 44 MB of header lines went in; before, they were all kept.
    EXPECT_LT (companion.statusKb ("VmHWM") - peakBefore, 16 * 1024);
}

/** How many bytes of an endless head the service takes before it closes the connection, and what it
    answered. The client's send buffer is kept small, so what the kernels buffer is small beside what the
    service reads. */
struct FloodOutcome
{
    // Bytes that send() accepted into the client's socket, not bytes the service has read.
    std::size_t accepted = 0;
    std::string reply;
};

// A small send buffer and non-blocking mode make send() return EAGAIN, instead of blocking, once
// the service stops reading. Sending ends at most bytes, on a closed connection, or after 20 s;
// the reply is then read for up to 5 s.
FloodOutcome floodHeaders (std::uint16_t port, std::size_t most)
{
    FloodOutcome outcome;
    const int fd = testing::connectTo (port);
    if (fd < 0)
        return outcome;
    const int sendBuffer = 16 * 1024;
    ::setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof (sendBuffer));
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);

    // At least 64 KiB of header lines after one request line, sent over and over and never
    // followed by a blank line.
    std::string chunk = "POST /plan HTTP/1.1\r\n";
    while (chunk.size() < 64 * 1024)
        chunk += "X-Flood: 0123456789abcdef\r\n";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (outcome.accepted < most && std::chrono::steady_clock::now() < giveUp)
    {
        pollfd entry { fd, POLLOUT, 0 };
        if (::poll (&entry, 1, 100) <= 0)
            continue;
        // An error or hang-up means the service has closed the connection, so nothing more can go
        // in.
        if ((entry.revents & (POLLERR | POLLHUP)) != 0)
            break;
        // Capping the send at the remainder keeps accepted from ever exceeding most.
        const auto n =
            ::send (fd, chunk.data(), std::min (chunk.size(), most - outcome.accepted), MSG_NOSIGNAL);
        // A full buffer or an interrupted call is retried after the next poll.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        outcome.accepted += static_cast<std::size_t> (n);
    }
    // Reads whatever the service answered until it closes or 5 s pass, including after a cut-off
    // send.
    const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < readUntil)
    {
        pollfd entry { fd, POLLIN, 0 };
        if (::poll (&entry, 1, 50) <= 0)
            continue;
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            break;
        outcome.reply.append (buffer, static_cast<std::size_t> (n));
    }
    ::close (fd);
    return outcome;
}

TEST (CompanionService, HeaderFloodIsAnsweredAndCutAtTheLimit)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("flood-cut"));
    ASSERT_TRUE (companion.port()) << companion.err();

    // 20 MiB: if the service kept reading, accepted would approach this, far above the 1 MiB bound
    // below.
    constexpr std::size_t kFlood = 20 * 1024 * 1024;
    const auto outcome = floodHeaders (*companion.port(), kFlood);
    EXPECT_EQ (statusOf (outcome.reply), 431) << outcome.reply;
    // The head limit is 16 KiB; the rest is what the two kernels hold in their buffers.
    EXPECT_LT (outcome.accepted, 1024u * 1024u) << outcome.accepted << " bytes went in";

    // The cut connection must not have harmed the service: a normal request still gets 200.
    const auto good = httpExchange (
        *companion.port(), planRequest (buildCompanionPlanRequestJson (vocalTake(), TrackRole::Vocal)));
    EXPECT_EQ (statusOf (good), 200) << good;
}

TEST (CompanionService, SigtermStopsItPromptlyWhileAClientDribbles)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("sigterm"));
    ASSERT_TRUE (companion.port()) << companion.err();
    // One client sends a header every 200 ms and keeps a connection in the middle of its head.
    const SlowClients dribbling (*companion.port(), 1, std::chrono::milliseconds (200));
    // 500 ms lets the dribbler send its request line and a few headers.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    // terminate sends SIGTERM and returns at once. If the process has not ended within 2 s,
    // waitForExit kills it and reports -1, which fails the exit-code check.
    companion.terminate();
    // Well under the 3 s a request may take to arrive: shutdown does not wait for the dribbler.
    const auto stopped = companion.waitForExit (std::chrono::milliseconds (2000));
    EXPECT_EQ (stopped.exitCode, 0) << stopped.err;
    EXPECT_NE (stopped.err.find ("tessivo-companion: stopped"), std::string::npos) << stopped.err;
}

TEST (CompanionService, LogsOneLinePerRequestAndStopsCleanlyOnSigterm)
{
    CompanionProcess companion (TESSIVO_COMPANION_PATH, {}, testDir ("log"));
    ASSERT_TRUE (companion.port()) << companion.err();
    // Default-constructed features for Keys must give no issues and a plan of zero actions.
    httpExchange (*companion.port(), planRequest (buildCompanionPlanRequestJson ({}, TrackRole::Keys)));
    // %0A is a percent-encoded line feed; the expected log line below shows it as "?", so it
    // cannot split the log line.
    httpExchange (*companion.port(), planRequest ("{\n}\n", "POST", "/a%0Ab"));

    // stop sends SIGTERM and waits for the process, so the whole log is written before it is read.
    const auto stopped = companion.stop();
    EXPECT_EQ (stopped.exitCode, 0);
    std::istringstream lines (stopped.err);
    std::vector<std::string> all;
    for (std::string line; std::getline (lines, line);)
        all.push_back (line);
    // Exactly four lines: the listening announcement the constructor waited for, two request
    // lines, and the stop line.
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
    // An empty rulesFile means no --rules option is added.
    std::string rulesFile; // written to rules.json and passed with --rules when not empty
    int exitCode;
    std::vector<std::string> messages;
    friend void PrintTo (const StartCase& c, std::ostream* os) { *os << c.name; }
};

class CompanionStart : public ::testing::TestWithParam<StartCase>
{
};

// Each start must end by itself with the given exit code and must never announce a port. Each
// expected message must appear somewhere in its output.
TEST_P (CompanionStart, IsRefusedWithAMessage)
{
    const auto& c = GetParam();
    // One folder per case name, so the output files of the cases stay apart.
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

// Replaces the first occurrence in kDrumRules; as with featuresWith, the text must be present.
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
    // The second instance, told to use the port the first one holds, must give up within 5 s with
    // exit code 1 and a message naming the port.
    const auto ended = second.waitForExit (std::chrono::seconds (5));
    EXPECT_EQ (ended.exitCode, 1) << ended.err;
    EXPECT_NE (ended.err.find ("cannot listen on 127.0.0.1 port"), std::string::npos) << ended.err;
}

} // namespace
} // namespace tessivo::companion
