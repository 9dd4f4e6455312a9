#include "core/companion/CompanionClient.h"

#include "core/plan/PlanJson.h"
#include "core/report/ReportFormat.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace tessivo
{
namespace
{

using Clock = std::chrono::steady_clock;

std::atomic<std::uint16_t> currentPort { kCompanionPort };

/** "name":value, the infinities written as the largest float of their sign; JSON has no word for them. A
    NaN, which has no place on any scale, leaves the field out, and the service refuses the request. */
std::string jsonNumber (const char* name, float value)
{
    if (std::isnan (value))
        return {};
    std::string fragment = "\"";
    fragment += name;
    fragment += "\":";
    appendNumber (fragment, std::clamp (value, std::numeric_limits<float>::lowest(),
                                        std::numeric_limits<float>::max()));
    return fragment;
}

std::string buildHttpRequest (const std::string& body, std::uint16_t toPort)
{
    return "POST /plan HTTP/1.1\r\n"
           "Host: 127.0.0.1:" +
           std::to_string (toPort) +
           "\r\n"
           "Content-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string (body.size()) +
           "\r\n"
           "Connection: close\r\n"
           "\r\n" +
           body;
}

/** Closes the socket on every way out. */
class SocketHandle
{
public:
    explicit SocketHandle (int descriptor) noexcept : fd (descriptor) {}
    ~SocketHandle()
    {
        if (fd >= 0)
            ::close (fd);
    }
    SocketHandle (const SocketHandle&) = delete;
    SocketHandle& operator= (const SocketHandle&) = delete;

    int get() const noexcept { return fd; }

private:
    int fd;
};

/** Waits for the event until the deadline; false on time-out or error. */
bool waitFor (int fd, short events, Clock::time_point deadline)
{
    for (;;)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (left <= 0)
            return false;

        pollfd entry { fd, events, 0 };
        const int ready = ::poll (&entry, 1, static_cast<int> (left));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool connectBefore (int fd, std::uint16_t toPort, Clock::time_point deadline)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (toPort);
    address.sin_addr.s_addr = inet_addr ("127.0.0.1");

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    // A listener with a full backlog drops the handshake; without the deadline connect would retry for
    // minutes.
    if (! waitFor (fd, POLLOUT, deadline))
        return false;

    int error = 0;
    socklen_t length = sizeof (error);
    return ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool sendAllBefore (int fd, const std::string& data, Clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < data.size())
    {
        // MSG_NOSIGNAL: a service that hangs up early must not kill the host with SIGPIPE.
        const auto n = ::send (fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += static_cast<std::size_t> (n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor (fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool startsWith (const std::string& text, std::size_t at, const char* prefix)
{
    const std::size_t length = std::char_traits<char>::length (prefix);
    return text.size() >= at + length && text.compare (at, length, prefix) == 0;
}

bool equalsIgnoringCase (const std::string& text, std::size_t at, std::size_t length, const char* word)
{
    if (std::char_traits<char>::length (word) != length || text.size() < at + length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto c = static_cast<unsigned char> (text[at + i]);
        if (std::tolower (c) != word[i])
            return false;
    }
    return true;
}

/** A reply that begins with a status line carries headers; anything else is a bare body, read whole. */
bool hasStatusLine (const std::string& reply)
{
    return startsWith (reply, 0, "HTTP/");
}

/** What the header block says about the body. */
struct ReplyHead
{
    bool valid = false;                   // a 200 status line and well-formed framing headers
    std::size_t bodyStart = 0;            // just after the blank line
    std::optional<std::size_t> bodySize;  // from Content-Length, when given
};

/** Reads the status line and Content-Length; nullopt while the header block is still incomplete. */
std::optional<ReplyHead> readHead (const std::string& reply)
{
    const auto headerEnd = reply.find ("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return std::nullopt;

    ReplyHead head;
    head.bodyStart = headerEnd + 4;

    // "HTTP/1.1 200 OK": the version, one blank, exactly the code 200, then a blank or the line's end.
    const auto firstBlank = reply.find (' ');
    const auto lineEnd = reply.find ("\r\n");
    if (firstBlank == std::string::npos || firstBlank > lineEnd || ! startsWith (reply, firstBlank + 1, "200") ||
        (reply[firstBlank + 4] != ' ' && reply[firstBlank + 4] != '\r'))
        return head;

    for (auto lineStart = lineEnd + 2; lineStart < headerEnd + 2;)
    {
        const auto next = reply.find ("\r\n", lineStart);
        const auto colon = reply.find (':', lineStart);
        if (colon < next && equalsIgnoringCase (reply, lineStart, colon - lineStart, "content-length"))
        {
            auto at = reply.find_first_not_of (" \t", colon + 1);
            const auto valueEnd = reply.find_last_not_of (" \t", next - 1);
            if (at == std::string::npos || at > valueEnd)
                return head;
            std::size_t size = 0;
            for (; at <= valueEnd; ++at)
            {
                const char c = reply[at];
                if (c < '0' || c > '9' || size > kMaxCompanionReplyBytes)
                    return head;
                size = size * 10 + static_cast<std::size_t> (c - '0');
            }
            if (size > kMaxCompanionReplyBytes)
                return head;
            // Two different lengths leave the framing ambiguous; such a reply is not trusted.
            if (head.bodySize && *head.bodySize != size)
                return head;
            head.bodySize = size;
        }
        lineStart = next + 2;
    }

    head.valid = true;
    return head;
}

/** True once the reply holds its whole announced body, so an open connection need not be waited out. */
bool isComplete (const std::string& reply)
{
    if (! hasStatusLine (reply))
        return false;
    const auto head = readHead (reply);
    return head && (! head->valid || (head->bodySize && reply.size() >= head->bodyStart + *head->bodySize));
}

/** Everything the service sends until it closes, errs, the deadline passes or the announced body is in;
    nullopt when it is too long. */
std::optional<std::string> receiveBefore (int fd, Clock::time_point deadline)
{
    std::string reply;
    std::array<char, 4096> chunk {};

    for (;;)
    {
        const auto n = ::recv (fd, chunk.data(), chunk.size(), 0);
        if (n > 0)
        {
            reply.append (chunk.data(), static_cast<std::size_t> (n));
            if (reply.size() > kMaxCompanionReplyBytes)
                return std::nullopt;
            if (isComplete (reply))
                return reply;
            continue;
        }
        if (n == 0)
            return reply;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor (fd, POLLIN, deadline))
            continue;
        return reply;
    }
}

/** The body of a 200 reply (exactly Content-Length bytes when given), a bare body whole, else empty. */
std::string replyBody (const std::string& reply)
{
    if (! hasStatusLine (reply))
        return reply;

    const auto head = readHead (reply);
    if (! head || ! head->valid)
        return {};
    if (! head->bodySize)
        return reply.substr (head->bodyStart);
    if (reply.size() < head->bodyStart + *head->bodySize)
        return {};
    return reply.substr (head->bodyStart, *head->bodySize);
}

/** Where the object opened at start closes (braces inside strings ignored), npos when it never does. */
std::size_t closingBrace (const std::string& text, std::size_t start)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto i = start; i < text.size(); ++i)
    {
        const char c = text[i];
        if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = true;
        else if (c == '"')
            inString = ! inString;
        else if (! inString && c == '{')
            ++depth;
        else if (! inString && c == '}' && --depth == 0)
            return i;
    }
    return std::string::npos;
}

/** True when the body is one object with nothing but JSON whitespace around it: bytes after the document,
    a NUL or junk, mean it is not what the service writes. */
bool isOneObject (const std::string& body)
{
    constexpr const char* kWhitespace = " \t\r\n";
    const auto start = body.find_first_not_of (kWhitespace);
    if (start == std::string::npos || body[start] != '{')
        return false;
    const auto end = closingBrace (body, start);
    return end != std::string::npos && body.find_first_not_of (kWhitespace, end + 1) == std::string::npos;
}

} // namespace

void setCompanionPort (std::uint16_t newPort)
{
    currentPort.store (newPort);
}

std::uint16_t companionPort()
{
    return currentPort.load();
}

std::string buildCompanionPlanRequestJson (const AudioFeatures& features, TrackRole role)
{
    std::string body = "{\"role\":\"";
    body += trackRoleText (role);
    body += "\",\"features\":{";
    const std::pair<const char*, float> fields[] = {
        { "rmsDb", features.rmsDb },
        { "peakDb", features.peakDb },
        { "crestFactorDb", features.crestFactorDb },
        { "transientEnergy", features.transientEnergy },
        { "silenceRatio", features.silenceRatio },
        { "stereoWidth", features.stereoWidth },
        { "lowEnergy", features.lowEnergy },
        { "lowMidEnergy", features.lowMidEnergy },
        { "presenceEnergy", features.presenceEnergy },
        { "sibilanceEnergy", features.sibilanceEnergy },
    };
    bool first = true;
    for (const auto& [name, value] : fields)
    {
        const auto fragment = jsonNumber (name, value);
        if (fragment.empty())
            continue;
        body += (first ? "" : ",") + fragment;
        first = false;
    }
    body += "}}";
    return body;
}

std::string postLocalCompanionPlan (const std::string& body)
{
    const auto deadline = Clock::now() + kCompanionDeadline;
    const auto toPort = companionPort();

    const SocketHandle socket (::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return {};

    if (! connectBefore (socket.get(), toPort, deadline) ||
        ! sendAllBefore (socket.get(), buildHttpRequest (body, toPort), deadline))
        return {};

    const auto reply = receiveBefore (socket.get(), deadline);
    if (! reply)
        return {};
    return replyBody (*reply);
}

std::string extractJsonObjectForKey (const std::string& text, const std::string& key)
{
    const auto keyStart = text.find ("\"" + key + "\"");
    if (keyStart == std::string::npos)
        return {};

    const auto colon = text.find (':', keyStart);
    if (colon == std::string::npos)
        return {};

    const auto start = text.find ('{', colon);
    if (start == std::string::npos)
        return {};

    const auto end = closingBrace (text, start);
    return end == std::string::npos ? std::string() : text.substr (start, end - start + 1);
}

std::optional<MixPlan> requestCompanionPlan (const AudioFeatures& memory, TrackRole role)
{
    const auto body = postLocalCompanionPlan (buildCompanionPlanRequestJson (memory, role));
    if (! isOneObject (body))
        return std::nullopt;
    const auto planText = extractJsonObjectForKey (body, "plan");
    if (planText.empty())
        return std::nullopt;

    auto parsed = parsePlanJsonString (planText);
    if (! parsed.ok)
        return std::nullopt;
    return std::move (parsed.plan);
}

} // namespace tessivo
