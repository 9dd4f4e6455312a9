// tessivo-companion: the local planning service "Analyze Track" asks for a plan (POST /plan on
// 127.0.0.1:8788). Plans come from an editable rules file; every plan passes the plug-in's validator.

#include "CompanionRules.h"
#include "ConnectionGate.h"
#include "PlanService.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace tessivo::companion;
using Clock = std::chrono::steady_clock;

// Caps the /plan body in both the library and the gate, and is quoted in the 413 reason text.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// Rules files are small; this only keeps a wrong path (a device, a huge file) from being read whole.
constexpr std::size_t kMaxRulesFileBytes = 1 << 20;
// One deadline for a whole reply in ArrivedStream::write, not for each send, and the wait used by
// is_writable.
constexpr std::chrono::seconds kTimeout { 2 };

// Parsed from the command line in main; port 0 asks the system for any free port.
struct Options
{
    std::string bind = "127.0.0.1";
    int port = 8788;
    bool allowRemote = false;
    std::string rulesPath;
    bool checkOnly = false;
};

const char* const kUsage =
    "Usage: tessivo-companion [--port N] [--bind ADDRESS] [--allow-remote] [--rules FILE] [--check]\n"
    "\n"
    "The planning service Tessivo's \"Analyze Track\" asks for a plan: POST /plan on 127.0.0.1:8788.\n"
    "  --port N          TCP port (default 8788; 0 picks a free one, printed at start)\n"
    "  --bind ADDRESS    numeric address to listen on (default 127.0.0.1); only loopback addresses\n"
    "                    unless --allow-remote is given\n"
    "  --allow-remote    allow a --bind address other than loopback (the service has no authentication)\n"
    "  --rules FILE      plan rules (JSON); without it the built-in planner's rules are used\n"
    "                    (the same as tools/companion/default-rules.json)\n"
    "  --check           check the rules file and exit: 0 when every plan it can make passes\n"
    "Requests are logged to standard error, one line each. SIGINT or SIGTERM stops the service.\n";

// Status 2 keeps usage errors apart from the 1 returned for runtime failures.
int usageError (const std::string& message)
{
    std::cerr << "tessivo-companion: " << message << "\n(see tessivo-companion --help)\n";
    return 2;
}

// strtol must consume the whole text: "80x" leaves end at 'x' and is refused, as are an empty text
// and anything above 65535.
bool parsePort (const std::string& text, int& port)
{
    char* end = nullptr;
    const long value = std::strtol (text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<int> (value);
    return true;
}

bool isLoopback (const std::string& address)
{
    in_addr v4 {};
    if (::inet_pton (AF_INET, address.c_str(), &v4) == 1)
        return (ntohl (v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (::inet_pton (AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK (&v6) || (IN6_IS_ADDR_V4MAPPED (&v6) && v6.s6_addr[12] == 127);
    return false;
}

// An in6_addr is large enough for either family; host names such as "localhost" fail both parses.
bool isNumericAddress (const std::string& address)
{
    in6_addr any {};
    return ::inet_pton (AF_INET, address.c_str(), &any) == 1 ||
           ::inet_pton (AF_INET6, address.c_str(), &any) == 1;
}

/** Reads at most the cap; false when the file cannot be read or is longer. */
bool readRulesFile (const std::string& path, std::string& text, std::string& problem)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        problem = "cannot open rules file: " + path;
        return false;
    }
    // One byte more than the cap is read, so a file exactly one byte too long still shows up as
    // larger.
    std::vector<char> buffer (kMaxRulesFileBytes + 1);
    in.read (buffer.data(), static_cast<std::streamsize> (buffer.size()));
    // Only bad() counts as an error, because a short read sets eof and fail, which is the normal
    // case here.
    if (in.bad())
    {
        problem = "cannot read rules file: " + path;
        return false;
    }
    const auto size = static_cast<std::size_t> (in.gcount());
    if (size > kMaxRulesFileBytes)
    {
        problem = "rules file is larger than 1 MiB: " + path;
        return false;
    }
    text.assign (buffer.data(), size);
    return true;
}

/** Keeps a log line one line: control characters from a request or a rule name become '?'. */
std::string printable (const std::string& text, std::size_t limit = 200)
{
    // Only bytes below 0x20 and DEL are replaced, so UTF-8 names pass through. A 250-byte text
    // keeps its first 200 bytes and gains "...".
    std::string out;
    for (const char c : text.substr (0, limit))
        out += (static_cast<unsigned char> (c) < 0x20 || c == 0x7f) ? '?' : c;
    return text.size() > limit ? out + "..." : out;
}

std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t (now);
    // Milliseconds within the second, taken from the same time point as the seconds so the two
    // agree.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds> (now.time_since_epoch()).count() % 1000;
    std::tm parts {};
    ::gmtime_r (&seconds, &parts);
    char text[80];
    std::snprintf (text, sizeof (text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                   parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                   static_cast<int> (millis));
    return text;
}

/** What the handler learned about the request it is answering; the logger of the same thread reads it. */
struct RequestNote
{
    bool started = false;
    Clock::time_point start;
    // "-" stays in the log line when no handler set a role or issues.
    std::string role = "-";
    std::string issues = "-";
    // Left empty, the logger falls back to reasonFor on the response status.
    std::string result;
};

thread_local RequestNote note;

// Text for the log and for an empty error body, when the status was set by the library or by
// routing rather than by the plan service.
std::string reasonFor (int status)
{
    switch (status)
    {
    case 400:
        return "bad request: malformed HTTP request";
    case 404:
        return "not found: this service answers POST /plan only";
    case 405:
        return "method not allowed: use POST /plan";
    case 413:
        return "payload too large: the request body is limited to " + std::to_string (kMaxBodyBytes) +
               " bytes";
    case 411:
        return "length required: send the body with a Content-Length, not chunked";
    case 414:
        return "request line too long";
    case 500:
        return "internal error";
    default:
        return "request refused";
    }
}

void logRequest (const httplib::Request& request, const httplib::Response& response)
{
    static std::mutex logMutex;
    std::string millis = "-";
    // A request refused by the gate never reached pre-routing, so it has no start time and logs
    // "-" ms.
    if (note.started)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.3f",
                       std::chrono::duration<double, std::milli> (Clock::now() - note.start).count());
        millis = text;
    }
    const auto result = note.result.empty() ? reasonFor (response.status) : note.result;
    const auto line = utcNow() + " " + printable (request.method, 16) + " " + printable (request.path) + " " +
                      std::to_string (response.status) + " role=" + printable (note.role) +
                      " issues=" + printable (note.issues, 400) + " result=\"" + printable (result, 400) +
                      "\" " + millis + " ms\n";
    // Reset after the line is composed, so the next request on this thread starts with no leftover
    // role or result.
    note = RequestNote {};

    // The line is built outside the lock and written with a single fwrite, so lines from different
    // threads don't interleave.
    const std::lock_guard<std::mutex> guard (logMutex);
    std::fwrite (line.data(), 1, line.size(), stderr);
    std::fflush (stderr);
}

/** SO_REUSEADDR for a quick restart, but not the library's SO_REUSEPORT, which would let a second
    instance share the port and answer half of the requests with other rules. */
void socketOptions (int socket)
{
    const int on = 1;
    ::setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
}

/** A request the gate has read whole, handed to the library as its stream: reads end where the request
    ends, writes go to the socket with the write timeout. */
class ArrivedStream : public httplib::Stream
{
public:
    ArrivedStream (int socketToUse, std::string requestBytes)
        : fd (socketToUse), bytes (std::move (requestBytes))
    {
    }

    // True until every byte the gate read has been handed out.
    bool is_readable() const override { return at < bytes.size(); }
    bool is_writable() const override { return waitToWrite (Clock::now() + kTimeout); }

    // Copies what is left, up to size. With 100 bytes and at 90, a 64-byte read gets 10, and the
    // next read returns 0, the end of the request.
    ssize_t read (char* ptr, std::size_t size) override
    {
        const auto n = std::min (size, bytes.size() - at);
        std::copy_n (bytes.data() + at, n, ptr);
        at += n;
        return static_cast<ssize_t> (n);
    }

    ssize_t write (const char* ptr, std::size_t size) override
    {
        const auto giveUp = Clock::now() + kTimeout;
        for (std::size_t sent = 0; sent < size;)
        {
            if (! waitToWrite (giveUp))
                return -1;
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            const auto n = ::send (fd, ptr + sent, size - sent, MSG_NOSIGNAL);
            // EAGAIN, EWOULDBLOCK and EINTR are retried after another wait; such a failed send
            // counts as 0 bytes sent.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return -1;
            sent += static_cast<std::size_t> (std::max<ssize_t> (n, 0));
        }
        return static_cast<ssize_t> (size);
    }

    void get_remote_ip_and_port (std::string& ip, int& port) const override
    {
        address (::getpeername, ip, port);
    }
    void get_local_ip_and_port (std::string& ip, int& port) const override
    {
        address (::getsockname, ip, port);
    }
    socket_t socket() const override { return fd; }

private:
    bool waitToWrite (Clock::time_point giveUp) const
    {
        pollfd entry { fd, POLLOUT, 0 };
        // Rounding up makes 0.3 ms left a 1 ms poll rather than 0, which poll would return from at
        // once; at 0 or less it gives up without polling.
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (giveUp - Clock::now()).count();
        return left > 0 && ::poll (&entry, 1, static_cast<int> (left)) > 0 && (entry.revents & POLLOUT) != 0;
    }

    // Numeric host and port only; when either lookup fails, ip and port are left as they were.
    void address (int (*get) (int, sockaddr*, socklen_t*), std::string& ip, int& port) const
    {
        sockaddr_storage address {};
        socklen_t size = sizeof (address);
        char host[NI_MAXHOST] = "";
        char service[NI_MAXSERV] = "";
        if (get (fd, reinterpret_cast<sockaddr*> (&address), &size) == 0 &&
            ::getnameinfo (reinterpret_cast<sockaddr*> (&address), size, host, sizeof (host), service,
                           sizeof (service), NI_NUMERICHOST | NI_NUMERICSERV) == 0)
        {
            ip = host;
            port = std::atoi (service);
        }
    }

    int fd;
    std::string bytes;
    std::size_t at = 0;
};

// Reason phrase for the status line of a refusal written by answer; any status not listed here
// gets "Bad Request".
const char* statusText (int status)
{
    switch (status)
    {
    case 408:
        return "Request Timeout";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Bad Request";
    }
}

/** The library reads each request head line by line with no limit on their number or total time, and
    takes some malformed heads silently. Its accept loop hands every socket over as a task that calls
    process_and_close_socket; run in place, that passes the socket to the gate, which reads the request
    on its own and gives the library only a complete, checked one. */
class GuardedServer : public httplib::Server
{
public:
    GuardedServer()
        : gate (GateLimits { std::chrono::milliseconds (3000), std::chrono::milliseconds (2000), 32, 512,
                             kMaxBodyBytes, 4 },
                [this] (int socket, ArrivedRequest request) { answer (socket, std::move (request)); })
    {
        // Replaces the library's worker pool, so each accepted socket goes straight to the gate.
        new_task_queue = [this] { return new Handover (gate); };
    }

private:
    struct Handover : httplib::TaskQueue
    {
        explicit Handover (ConnectionGate& gateToUse) : gate (gateToUse) {}
        // Runs the task on the accepting thread at once; the task reaches
        // process_and_close_socket, which hands the socket to the gate.
        void enqueue (std::function<void()> task) override { task(); }
        // Stopping the server also stops the gate.
        void shutdown() override { gate.shutdown(); }
        ConnectionGate& gate;
    };

    bool process_and_close_socket (socket_t socket) override
    {
        // From here on the gate has the socket; the library does no reading of its own.
        gate.admit (socket);
        return true;
    }

    void answer (int socket, ArrivedRequest request)
    {
        ArrivedStream stream (socket, std::move (request.bytes));
        // A check status of 0 means the gate accepted the request: the library parses and routes
        // it, and the handlers and logger set in serve run as usual.
        if (request.check.status == 0)
        {
            bool closed = false;
            process_request (stream, true, closed, nullptr);
            return;
        }

        // Refused before the library parsed anything: the request line is still good for the log.
        const std::string_view arrived (request.bytes);
        // "GET /x HTTP/1.1" gives method "GET", rest "/x HTTP/1.1" and path "/x". A line without
        // CRLF or spaces is taken whole as the method.
        const auto line = arrived.substr (0, arrived.find ("\r\n"));
        const auto method = line.substr (0, line.find (' '));
        // With no space, method.size() + 1 would be past the end of the line; the min keeps substr
        // in range and leaves rest empty.
        const auto rest = line.substr (std::min (line.size(), method.size() + 1));
        httplib::Request logged;
        logged.method = std::string (method);
        logged.path = std::string (rest.substr (0, rest.find (' ')));
        httplib::Response response;
        response.status = request.check.status;
        // A fresh note has no start time, and its result carries the gate's reason into the log.
        note = RequestNote {};
        note.result = request.check.reason;

        // The reply is written by hand with Connection: close; Content-Length counts the trailing
        // newline.
        const auto body = request.check.reason + "\n";
        const auto reply = "HTTP/1.1 " + std::to_string (response.status) + " " +
                           statusText (response.status) +
                           "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string (body.size()) + "\r\n\r\n" + body;
        // A failed write is not checked; the refusal is logged either way.
        stream.write (reply.data(), reply.size());
        logRequest (logged, response);
    }

    ConnectionGate gate;
};

int serve (const Options& options, const PlanService& service, const std::string& rulesName)
{
    // Signals go to the one thread that waits for them, never into a worker in the middle of a request.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    // Done before the server and stopper threads exist, so they inherit the blocked mask and the
    // signals stay pending for sigwait.
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    GuardedServer server;
    server.set_socket_options (socketOptions);
    // Headers and body go out in two writes; with Nagle the body would wait for the client's delayed ACK.
    server.set_tcp_nodelay (true);
    server.set_payload_max_length (kMaxBodyBytes);

    server.set_pre_routing_handler (
        [] (const httplib::Request& request, httplib::Response& response)
        {
            note = RequestNote {};
            note.started = true;
            note.start = Clock::now();
            // The library reads a chunked body whole before it applies the size cap; the plug-in always sends
            // a Content-Length, so chunked bodies are refused unread.
            if (request.has_header ("Transfer-Encoding"))
            {
                response.status = 411;
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

    server.Post ("/plan",
                 [&service] (const httplib::Request& request, httplib::Response& response)
                 {
                     // The answer's role, issues and result go into the note for the log line, and
                     // its status and body become the response.
                     auto answer = service.answer (request.body);
                     note.role = answer.role;
                     note.issues = answer.issues;
                     note.result = answer.result;
                     response.status = answer.status;
                     response.set_content (std::move (answer.body), answer.contentType.c_str());
                 });

    // Other methods on /plan get 405 with an Allow header; any other path falls through to the
    // library's 404.
    const auto methodNotAllowed = [] (const httplib::Request&, httplib::Response& response)
    {
        response.status = 405;
        response.set_header ("Allow", "POST");
    };
    server.Get ("/plan", methodNotAllowed);
    server.Put ("/plan", methodNotAllowed);
    server.Delete ("/plan", methodNotAllowed);
    server.Patch ("/plan", methodNotAllowed);
    server.Options ("/plan", methodNotAllowed);

    server.set_error_handler (httplib::Server::HandlerWithResponse (
        [] (const httplib::Request&, httplib::Response& response)
        {
            // A body that is already set is kept; an empty 404 or 405 gets its reasonFor text, for
            // example "method not allowed: use POST /plan".
            if (! response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            response.set_content (reasonFor (response.status) + "\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler (
        [] (const httplib::Request&, httplib::Response& response, std::exception_ptr)
        {
            // The note's result is set here too, so the log shows the failure rather than a result
            // left from the handler.
            response.status = 500;
            note.result = "internal error";
            response.set_content ("internal error\n", "text/plain");
        });
    server.set_logger (logRequest);

    // With port 0, bind_to_any_port returns the chosen port, or a negative value on failure;
    // otherwise bind_to_port's success maps to the asked port or to -1.
    const int port = options.port == 0
                         ? server.bind_to_any_port (options.bind)
                         : (server.bind_to_port (options.bind, options.port) ? options.port : -1);
    if (port < 0)
    {
        std::cerr << "tessivo-companion: cannot listen on " << options.bind << " port " << options.port
                  << " (is another service using it?)\n";
        return 1;
    }

    // Waits for SIGINT or SIGTERM, which stay pending while blocked, then stops the server so
    // listen_after_bind returns.
    std::thread stopper (
        [&server, stopSignals]
        {
            int received = 0;
            sigwait (&stopSignals, &received);
            server.stop();
        });

    const bool v6 = options.bind.find (':') != std::string::npos;
    std::cerr << "tessivo-companion: listening on http://" << (v6 ? "[" : "") << options.bind
              << (v6 ? "]" : "") << ":" << port << "/plan (rules: " << rulesName << ")" << std::endl;

    const bool served = server.listen_after_bind();
    if (! served)
        ::kill (::getpid(), SIGTERM); // ends the stopper thread, which waits for a signal
    stopper.join();
    std::cerr << "tessivo-companion: stopped\n";
    return served ? 0 : 1;
}

} // namespace

int main (int argc, char* argv[])
{
    Options options;
    const std::vector<std::string> args (argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Checked before any args[++i], so a value-taking flag at the end is a usage error rather
        // than a read past the end.
        const bool takesValue = arg == "--port" || arg == "--bind" || arg == "--rules";
        if (takesValue && i + 1 >= args.size())
            return usageError ("missing value after " + arg);

        // Flags are handled in order: "--port --help" reads "--help" as the port and fails, while
        // "--help --port" prints the usage.
        if (arg == "--help" || arg == "-h")
        {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--port")
        {
            if (! parsePort (args[++i], options.port))
                return usageError ("--port must be a number from 0 to 65535, got: " + args[i]);
        }
        else if (arg == "--bind")
            options.bind = args[++i];
        else if (arg == "--rules")
            options.rulesPath = args[++i];
        else if (arg == "--allow-remote")
            options.allowRemote = true;
        else if (arg == "--check")
            options.checkOnly = true;
        else
            return usageError ("unknown argument: " + arg);
    }

    // Names are refused first, so isLoopback only sees numeric addresses.
    if (! isNumericAddress (options.bind))
        return usageError ("--bind needs a numeric IPv4 or IPv6 address, got: " + options.bind);
    // A loopback address needs no flag; any other address needs --allow-remote.
    if (! isLoopback (options.bind) && ! options.allowRemote)
        return usageError ("refusing to listen on " + options.bind +
                           ", which is not a loopback address: the service has no authentication; "
                           "add --allow-remote if you really mean it");

    // The built-in rules are used unless a file is given; rulesName labels the rules in messages
    // and at start-up.
    std::string rulesText = defaultRulesText();
    const std::string rulesName = options.rulesPath.empty() ? "default rules" : options.rulesPath;
    if (! options.rulesPath.empty())
    {
        std::string problem;
        if (! readRulesFile (options.rulesPath, rulesText, problem))
        {
            std::cerr << "tessivo-companion: " << problem << "\n";
            return 1;
        }
    }

    auto loaded = loadRules (rulesText, rulesName);
    // Every error found is listed before exiting with 1.
    if (! loaded.ok)
    {
        std::cerr << "tessivo-companion: refusing the rules:\n";
        for (const auto& message : loaded.errors)
            std::cerr << "  " << message << "\n";
        return 1;
    }
    // --check exits after loading, before any port is bound.
    if (options.checkOnly)
    {
        std::cout << rulesName << ": " << loaded.rules.rules.size() << " rules, every plan passes\n";
        return 0;
    }

    // The loaded rules move into the service, which serve shares with the /plan handler by
    // reference until the server stops.
    const PlanService service (std::move (loaded.rules), rulesName);
    return serve (options, service, rulesName);
}
