#pragma once

#include "RequestHead.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessivo::companion
{

struct GateLimits
{
    std::chrono::milliseconds requestTime { 3000 }; // from accepting to the last byte of the body
    std::chrono::milliseconds drainTime { 2000 };   // reading what a client still sends after its answer
    std::size_t connectionsPerPeer = 32;
    std::size_t connections = 512;
    std::size_t maxBodyBytes = 64 * 1024;
    std::size_t workers = 4;
    std::size_t drainBytes = 64 * 1024; // the most read after an answer
};

/** A request read whole, as the gate passes it on: the bytes of its head and body (nothing past them),
    and what the head check made of it (status 408 for a head that did not arrive in time). */
struct ArrivedRequest
{
    std::string bytes;
    HeadCheck check;
};

/** Reads each connection's request on one polling thread, so a slow or idle client ties up no worker:
    the whole request must arrive within a deadline, its head within the limits; a peer holds at most so
    many connections, its oldest still-waiting one giving way to a new one. A complete request goes to a
    worker, which answers it; the gate then reads and drops what the client still sends, up to a bound (so
    closing does not reset the connection before the answer is read), and closes it. A request refused as
    too large, its head past the limits or its body over the cap, is closed as soon as it is answered: its
    client may be sending without end, and nothing more of it is read. */
class ConnectionGate
{
public:
    /** Writes the answer to the socket; runs on a worker. The gate closes the socket afterwards. */
    using Answer = std::function<void (int socket, ArrivedRequest request)>;

    ConnectionGate (GateLimits limits, Answer answer);
    ~ConnectionGate();

    ConnectionGate (const ConnectionGate&) = delete;
    ConnectionGate& operator= (const ConnectionGate&) = delete;

    /** Takes over an accepted socket; never blocks. */
    void admit (int socket);

    /** Closes every connection still arriving or draining, lets the workers finish the requests they
        answer, and returns. Later sockets are closed on admission. */
    void shutdown();

private:
    using Clock = std::chrono::steady_clock;
    enum class Stage
    {
        Arriving,
        Answering,
        Draining
    };
    struct Connection
    {
        std::string peer;
        Stage stage = Stage::Arriving;
        Clock::time_point since;
        Clock::time_point deadline;
        std::string bytes;
        std::size_t drained = 0;
        bool cut = false; // refused before the whole request was read
    };

    void poll();
    void readFrom (int socket, Connection& connection);
    void pass (int socket, Connection& connection, HeadCheck check, std::size_t length, bool cut = false);
    void answered (int socket);
    void close (int socket);
    bool evictOldestWaiting (const std::string* peer);
    void wake();

    const GateLimits limits;
    const Answer answer;
    std::mutex mutex;
    std::map<int, Connection> connections;
    bool stopping = false;
    int wakeFd = -1;
    std::unique_ptr<httplib::ThreadPool> workers;
    std::thread poller;
};

} // namespace tessivo::companion
