#pragma once

// A stand-in for the companion planning service on 127.0.0.1:8788, for tests of the client and of
// "Analyze Track". Every test that talks to the port first takes CompanionPortLock, so test processes
// running in parallel never meet each other's server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessivo::testing
{

constexpr std::uint16_t kCompanionTestPort = 8788;

/** Serialises the use of the port across test processes (an exclusive flock on a file in the temp folder). */
class CompanionPortLock
{
public:
    CompanionPortLock()
    {
        const auto path = std::filesystem::temp_directory_path() / "tessivo-companion-port.lock";
        fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::flock (fd, LOCK_EX);
    }
    ~CompanionPortLock()
    {
        if (fd >= 0)
            ::close (fd);
    }
    CompanionPortLock (const CompanionPortLock&) = delete;
    CompanionPortLock& operator= (const CompanionPortLock&) = delete;

private:
    int fd = -1;
};

inline int bindCompanionPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (kCompanionTestPort);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

/** Holds the port bound but not listening, so a client is refused at once: "no service running". */
class NoCompanionService
{
public:
    NoCompanionService() : fd (bindCompanionPort()) {}
    ~NoCompanionService()
    {
        if (fd >= 0)
            ::close (fd);
    }
    NoCompanionService (const NoCompanionService&) = delete;
    NoCompanionService& operator= (const NoCompanionService&) = delete;

    /** False when something else holds the port. */
    bool ready() const { return fd >= 0; }

private:
    CompanionPortLock lock;
    int fd;
};

/** Accepts one connection, reads the request, then lets the behaviour answer on the socket. */
class LoopbackCompanionServer
{
public:
    using Behaviour = std::function<void (int socket, const std::atomic<bool>& stop)>;

    explicit LoopbackCompanionServer (Behaviour behaviourToUse, bool readRequestFirst = true)
        : behaviour (std::move (behaviourToUse)), readFirst (readRequestFirst)
    {
        listener = bindCompanionPort();
        if (listener >= 0 && ::listen (listener, 4) != 0)
        {
            ::close (listener);
            listener = -1;
        }
        if (listener >= 0)
            worker = std::thread ([this] { run(); });
    }

    ~LoopbackCompanionServer()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
        if (listener >= 0)
            ::close (listener);
    }

    LoopbackCompanionServer (const LoopbackCompanionServer&) = delete;
    LoopbackCompanionServer& operator= (const LoopbackCompanionServer&) = delete;

    /** False when the port was taken by someone else. */
    bool ready() const { return listener >= 0; }

    /** The request bytes as received (headers and body). */
    std::string request() const
    {
        const std::lock_guard<std::mutex> guard (requestMutex);
        return received;
    }

    /** Sends everything unless the client went away; never raises SIGPIPE. */
    static bool sendAll (int socket, const std::string& data)
    {
        std::size_t sent = 0;
        while (sent < data.size())
        {
            const auto n = ::send (socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t> (n);
        }
        return true;
    }

    /** Sleeps in small steps so a stopping server does not keep the test waiting. */
    static void pause (std::chrono::milliseconds duration, const std::atomic<bool>& stop)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (! stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    /** Answers with the whole text at once, then closes. */
    static Behaviour reply (std::string text)
    {
        return [text] (int socket, const std::atomic<bool>&) { sendAll (socket, text); };
    }

    /** Answers with the whole text at once, then keeps the connection open (idle) until the server stops. */
    static Behaviour replyAndHold (std::string text)
    {
        return [text] (int socket, const std::atomic<bool>& stopping)
        {
            if (sendAll (socket, text))
                pause (std::chrono::seconds (30), stopping);
        };
    }

    /** Answers with the text, then keeps sending filler on the open connection until the client leaves or
        the server stops: a client that reads past the announced body drowns in it. */
    static Behaviour replyThenFlood (std::string text)
    {
        return [text] (int socket, const std::atomic<bool>& stopping)
        {
            const std::string filler (4096, ' ');
            if (! sendAll (socket, text))
                return;
            while (! stopping && sendAll (socket, filler))
            {
            }
        };
    }

    /** Answers one byte per interval until the text is out, the client leaves or the server stops. */
    static Behaviour drip (std::string text, std::chrono::milliseconds interval)
    {
        return [text, interval] (int socket, const std::atomic<bool>& stopping)
        {
            for (const char c : text)
            {
                if (stopping || ! sendAll (socket, std::string (1, c)))
                    return;
                pause (interval, stopping);
            }
        };
    }

    /** Drops the connection with a reset, before or after the request arrived. */
    static Behaviour reset()
    {
        return [] (int socket, const std::atomic<bool>&)
        {
            const linger abort { 1, 0 };
            ::setsockopt (socket, SOL_SOCKET, SO_LINGER, &abort, sizeof (abort));
        };
    }

    /** Reads the request and never answers. */
    static Behaviour silent()
    {
        return [] (int, const std::atomic<bool>& stopping) { pause (std::chrono::seconds (30), stopping); };
    }

private:
    void run()
    {
        while (! stop)
        {
            pollfd entry { listener, POLLIN, 0 };
            if (::poll (&entry, 1, 20) <= 0)
                continue;
            const int client = ::accept (listener, nullptr, nullptr);
            if (client < 0)
                continue;
            if (readFirst)
                readRequest (client);
            behaviour (client, stop);
            ::close (client);
            return;
        }
    }

    /** Reads until the headers and the announced body are in, the client stops sending, or a second passes.
     */
    void readRequest (int client)
    {
        std::string data;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (1);
        while (! stop && std::chrono::steady_clock::now() < end)
        {
            const auto headerEnd = data.find ("\r\n\r\n");
            if (headerEnd != std::string::npos)
            {
                const auto lengthAt = data.find ("Content-Length: ");
                const auto length = lengthAt == std::string::npos
                                        ? 0
                                        : std::strtoul (data.c_str() + lengthAt + 16, nullptr, 10);
                if (data.size() >= headerEnd + 4 + length)
                    break;
            }
            pollfd entry { client, POLLIN, 0 };
            if (::poll (&entry, 1, 20) <= 0)
                continue;
            char chunk[4096];
            const auto n = ::recv (client, chunk, sizeof (chunk), 0);
            if (n <= 0)
                break;
            data.append (chunk, static_cast<std::size_t> (n));
        }
        const std::lock_guard<std::mutex> guard (requestMutex);
        received = data;
    }

    CompanionPortLock lock;
    Behaviour behaviour;
    bool readFirst;
    int listener = -1;
    std::atomic<bool> stop { false };
    mutable std::mutex requestMutex;
    std::string received;
    std::thread worker;
};

} // namespace tessivo::testing
