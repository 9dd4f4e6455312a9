/*
 * Holds accepted sockets until each has sent a whole request head and body, then hands the request
 * to a worker pool. After the answer, it drains what the peer still sends before closing. One
 * poller thread watches every socket not being answered, plus an eventfd that admit, answered and
 * shutdown write to so the poller rebuilds its list. The connection map, each connection's stage
 * and the stopping flag are shared under one mutex. Limits per peer and overall are kept by
 * evicting the oldest connection not being answered, and deadlines close or refuse slow ones.
 */
#include "ConnectionGate.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tessivo::companion
{
namespace
{

/** The peer's address without its port; an IPv4-mapped IPv6 address counts as the IPv4 one. */
std::string peerOf (int socket)
{
    // The raw address bytes serve as the peer key; the port is ignored, so every connection from
    // one host counts together.
    sockaddr_storage address {};
    socklen_t size = sizeof (address);
    if (::getpeername (socket, reinterpret_cast<sockaddr*> (&address), &size) != 0)
        return {};
    if (address.ss_family == AF_INET)
    {
        const auto& v4 = reinterpret_cast<const sockaddr_in&> (address).sin_addr;
        return std::string (reinterpret_cast<const char*> (&v4), sizeof (v4));
    }
    if (address.ss_family == AF_INET6)
    {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&> (address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED (&v6))
            return std::string (reinterpret_cast<const char*> (v6.s6_addr) + 12, 4);
        return std::string (reinterpret_cast<const char*> (v6.s6_addr), sizeof (v6.s6_addr));
    }
    return {};
}

} // namespace

// The eventfd is non-blocking, so wake never stalls. The poller thread starts running inside this
// constructor.
ConnectionGate::ConnectionGate (GateLimits limitsToUse, Answer answerToUse)
    : limits (limitsToUse), answer (std::move (answerToUse)),
      wakeFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)),
      workers (std::make_unique<httplib::ThreadPool> (limits.workers)), poller ([this] { poll(); })
{
}

// shutdown joins the poller before the eventfd it watches is closed.
ConnectionGate::~ConnectionGate()
{
    shutdown();
    ::close (wakeFd);
}

// Non-blocking, so recv in readFrom never holds up the poller.
void ConnectionGate::admit (int socket)
{
    ::fcntl (socket, F_SETFL, ::fcntl (socket, F_GETFL) | O_NONBLOCK);
    const std::lock_guard<std::mutex> lock (mutex);
    // Sockets arriving after shutdown began are closed at once.
    if (stopping)
    {
        ::close (socket);
        return;
    }
    Connection connection;
    connection.peer = peerOf (socket);
    const auto ofPeer = static_cast<std::size_t> (
        std::count_if (connections.begin(), connections.end(),
                       [&connection] (const auto& entry) { return entry.second.peer == connection.peer; }));
    // A new connection wins over the oldest one still waiting; when every one is being answered, it waits.
    if ((ofPeer >= limits.connectionsPerPeer && ! evictOldestWaiting (&connection.peer)) ||
        (connections.size() >= limits.connections && ! evictOldestWaiting (nullptr)))
    {
        ::close (socket);
        return;
    }
    connection.since = Clock::now();
    // The request time counts from admission, not from the first byte.
    connection.deadline = connection.since + limits.requestTime;
    connections[socket] = std::move (connection);
    // Wakes the poller so its next list includes this socket.
    wake();
}

// Connections being answered are never evicted; false means every candidate is busy.
bool ConnectionGate::evictOldestWaiting (const std::string* peer)
{
    auto oldest = connections.end();
    for (auto entry = connections.begin(); entry != connections.end(); ++entry)
        if (entry->second.stage != Stage::Answering && (peer == nullptr || entry->second.peer == *peer) &&
            (oldest == connections.end() || entry->second.since < oldest->second.since))
            oldest = entry;
    if (oldest == connections.end())
        return false;
    close (oldest->first);
    return true;
}

void ConnectionGate::close (int socket)
{
    // Erased under the lock before the descriptor is released, so a reused number never finds a
    // stale entry.
    connections.erase (socket);
    ::close (socket);
}

void ConnectionGate::wake()
{
    // Adds 1 to the eventfd counter, which makes it readable for poll.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
}

void ConnectionGate::poll()
{
    std::vector<pollfd> watched;
    std::unique_lock<std::mutex> lock (mutex);
    while (! stopping)
    {
        const auto now = Clock::now();
        // Waits at most ten seconds, or until the nearest deadline.
        auto next = now + std::chrono::seconds (10);
        for (auto entry = connections.begin(); entry != connections.end();)
        {
            // The iterator is advanced first, because close may erase the current entry.
            auto& [socket, connection] = *entry++;
            if (connection.stage == Stage::Answering)
                continue;
            if (connection.deadline > now)
                next = std::min (next, connection.deadline);
            else if (connection.stage == Stage::Draining || connection.bytes.empty())
                close (socket);
            else
                pass (socket, connection,
                      { 408,
                        "request timeout: the request must arrive within " +
                            std::to_string (limits.requestTime.count()) + " ms",
                        0 },
                      connection.bytes.size());
        }

        watched.assign (1, { wakeFd, POLLIN, 0 });
        for (const auto& [socket, connection] : connections)
            if (connection.stage != Stage::Answering)
                watched.push_back ({ socket, POLLIN, 0 });

        const auto wait = std::chrono::ceil<std::chrono::milliseconds> (next - now).count();
        // The lock is released while waiting, so admit and answered can proceed.
        lock.unlock();
        ::poll (watched.data(), watched.size(), static_cast<int> (wait));
        lock.lock();

        // Reading resets the eventfd counter, so the next poll waits again.
        if (watched[0].revents != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read (wakeFd, &count, sizeof (count));
        }
        for (std::size_t i = 1; i < watched.size(); ++i)
        {
            // A socket closed meanwhile may have come back as another connection: then reading finds nothing.
            const auto found = connections.find (watched[i].fd);
            if (watched[i].revents != 0 && found != connections.end() &&
                found->second.stage != Stage::Answering)
                readFrom (found->first, found->second);
        }
    }
    // After stopping, connections not being answered are closed here; those being answered are
    // closed by answered.
    while (! connections.empty())
    {
        const auto waiting =
            std::find_if (connections.begin(), connections.end(),
                          [] (const auto& entry) { return entry.second.stage != Stage::Answering; });
        if (waiting == connections.end())
            break;
        close (waiting->first);
    }
}

void ConnectionGate::readFrom (int socket, Connection& connection)
{
    char chunk[16384];
    const auto received = ::recv (socket, chunk, sizeof (chunk), 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (received <= 0)
    {
        close (socket);
        return;
    }
    // While draining, bytes are only counted and dropped; past drainBytes, the connection is
    // closed.
    if (connection.stage == Stage::Draining)
    {
        connection.drained += static_cast<std::size_t> (received);
        if (connection.drained > limits.drainBytes)
            close (socket);
        return;
    }

    // The head is checked as it grows, so a connection never holds more than the limits and a chunk.
    connection.bytes.append (chunk, static_cast<std::size_t> (received));
    const auto head = headLength (connection.bytes);
    if (! head)
    {
        // A head that cannot become valid is refused now, with cut set, so the connection closes
        // after the answer.
        if (auto unfinished = checkUnfinishedHead (connection.bytes); unfinished.status != 0)
            pass (socket, connection, std::move (unfinished), connection.bytes.size(), true);
        return;
    }
    auto check = checkRequestHead (std::string_view (connection.bytes).substr (0, *head));
    if (check.status != 0)
        pass (socket, connection, std::move (check), *head);
    else if (check.bodyLength > limits.maxBodyBytes)
        pass (socket, connection, std::move (check), *head, true); // refused unread, as too large
    else if (connection.bytes.size() >= *head + check.bodyLength)
        pass (socket, connection, check, *head + check.bodyLength);
}

// From here the poller ignores the socket until answered changes its stage.
void ConnectionGate::pass (int socket, Connection& connection, HeadCheck check, std::size_t length, bool cut)
{
    connection.stage = Stage::Answering;
    connection.cut = cut;
    // Bytes beyond the request are dropped.
    connection.bytes.resize (std::min (length, connection.bytes.size()));
    ArrivedRequest request { std::move (connection.bytes), std::move (check) };
    // Leaves the moved-from buffer in a known empty state.
    connection.bytes = {};
    workers->enqueue (
        [this, socket, request = std::move (request)]() mutable
        {
            // Runs on a worker thread; answered then retakes the lock.
            answer (socket, std::move (request));
            answered (socket);
        });
}

// Closing only the write side ends the response while the peer's remaining bytes can still be read
// and drained.
void ConnectionGate::answered (int socket)
{
    ::shutdown (socket, SHUT_WR);
    const std::lock_guard<std::mutex> lock (mutex);
    if (stopping)
    {
        close (socket);
        return;
    }
    auto& connection = connections.at (socket);
    // A cut request left bytes unread, so it is closed without draining.
    if (connection.cut)
    {
        close (socket);
        return;
    }
    connection.stage = Stage::Draining;
    connection.deadline = Clock::now() + limits.drainTime;
    wake();
}

// A second call returns at once. The poller is joined outside the lock, because poll needs the
// lock to finish.
void ConnectionGate::shutdown()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (stopping)
            return;
        stopping = true;
        wake();
    }
    poller.join();
    workers->shutdown();
}

} // namespace tessivo::companion
