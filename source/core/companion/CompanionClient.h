#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/plan/PlanModel.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessivo
{

/** The companion planning service listens on 127.0.0.1 at this TCP port. */
constexpr std::uint16_t kCompanionPort = 8788;

/** The whole exchange (connect, send, receive) ends by this time, however the service behaves. */
constexpr std::chrono::milliseconds kCompanionDeadline { 2000 };

/** A reply longer than this is dropped whole; no plan is that long. */
constexpr std::size_t kMaxCompanionReplyBytes = std::size_t { 1 } << 20;

/** Moves the client to another loopback port for the rest of the process. Only test tools call it (the
    command-line tool when TESSIVO_COMPANION_PORT is set); the plug-in always uses kCompanionPort. */
void setCompanionPort (std::uint16_t port);

/** The port the client connects to: kCompanionPort unless setCompanionPort moved it. */
std::uint16_t companionPort();

/** One-line JSON request body: the role's text and the ten features, numbers as a default stream writes them.
    Only JSON numbers: an infinite feature is written as the largest float of its sign, a NaN one left out.
 */
std::string buildCompanionPlanRequestJson (const AudioFeatures& features, TrackRole role);

/** Posts the body to the companion service and returns the reply body: for a reply with a status line, the
    body of a 200 reply (exactly Content-Length bytes when given, else everything after the first blank line);
    a reply without a status line is a bare body and returned whole. Empty when there is no service, nothing
    arrives, the status is not 200, the body is shorter than announced, or the reply is too long. Returns as
    soon as the announced body is in, at the latest after kCompanionDeadline; never raises SIGPIPE. */
std::string postLocalCompanionPlan (const std::string& body);

/** The text of the first JSON object after the first quoted key, cut by brace matching (braces inside
    strings ignored); empty when there is no key, no object or the object is not closed. Any bytes are safe.
 */
std::string extractJsonObjectForKey (const std::string& text, const std::string& key);

/** Asks the companion for a plan for the track memory and role; the plan when the reply body is one JSON
 * object with nothing after it and its "plan" object parses. */
std::optional<MixPlan> requestCompanionPlan (const AudioFeatures& memory, TrackRole role);

} // namespace tessivo
