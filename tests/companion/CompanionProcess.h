#pragma once

// Runs the built tessivo-companion as a child process on a free port (--port 0), for the service's own
// tests and the end-to-end tests of the command-line tool.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessivo::testing
{

/** Reads a whole file; empty when it cannot be read. */
inline std::string readWholeFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/** A finished run: exit status (-1 when killed by a signal) and everything written to standard error. */
struct CompanionExit
{
    int exitCode = -1;
    std::string err;
};

class CompanionProcess
{
public:
    /** Starts the program with the arguments (plus --port 0) and waits until it says where it listens, or
        exits. Standard error goes to a file in dir. */
    CompanionProcess (const std::string& program, std::vector<std::string> args,
                      const std::filesystem::path& dir)
        : errPath (dir / "companion-stderr.txt")
    {
        std::filesystem::create_directories (dir);
        std::filesystem::remove (errPath);
        args.insert (args.begin(), { program, "--port", "0" });
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, errPath.c_str(),
                                          O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errPath.c_str(),
                                          O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);

        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (pid > 0 && std::chrono::steady_clock::now() < giveUp)
        {
            const auto text = readWholeFile (errPath);
            const auto at = text.find ("listening on http://127.0.0.1:");
            if (at != std::string::npos && text.find ('\n', at) != std::string::npos)
            {
                listeningPort = static_cast<std::uint16_t> (std::stoi (text.substr (at + 30)));
                return;
            }
            if (exited())
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    ~CompanionProcess() { stop(); }

    CompanionProcess (const CompanionProcess&) = delete;
    CompanionProcess& operator= (const CompanionProcess&) = delete;

    /** The port it listens on, once it does. */
    std::optional<std::uint16_t> port() const { return listeningPort; }

    /** True once the process has ended (it is then reaped). */
    bool exited()
    {
        if (pid <= 0 || finished)
            return true;
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
            record (status);
        return finished;
    }

    /** Waits for the process to end by itself (up to the limit), then reports how it ended; one still
        running then is killed (SIGKILL, exit status -1). */
    CompanionExit waitForExit (std::chrono::milliseconds limit = std::chrono::seconds (20))
    {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (! exited() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! exited())
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            if (::waitpid (pid, &status, 0) == pid)
                record (status);
            exitCode = -1;
        }
        return { exitCode, readWholeFile (errPath) };
    }

    /** Sends SIGTERM, as systemd stops it, without waiting. */
    void terminate() const
    {
        if (pid > 0 && ! finished)
            ::kill (pid, SIGTERM);
    }

    /** A line of /proc/PID/status, such as "VmHWM" (peak resident memory), in kB; -1 when unknown. */
    long statusKb (const std::string& field) const
    {
        std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
        for (std::string line; std::getline (in, line);)
            if (line.rfind (field + ":", 0) == 0)
                return std::stol (line.substr (field.size() + 1));
        return -1;
    }

    /** How many files it has open (sockets included). */
    std::size_t openFiles() const
    {
        const std::filesystem::path fds ("/proc/" + std::to_string (pid) + "/fd");
        std::error_code error;
        return static_cast<std::size_t> (
            std::distance (std::filesystem::directory_iterator (fds, error), {}));
    }

    /** SIGTERM, as systemd stops it; then reports how it ended. */
    CompanionExit stop()
    {
        if (! exited())
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            if (::waitpid (pid, &status, 0) == pid)
                record (status);
        }
        return { exitCode, readWholeFile (errPath) };
    }

    /** Waits (up to 10 s) until its standard error holds the text: a request is logged just after its
        answer is sent, so the log may trail the reply a little. */
    bool waitForLog (const std::string& part) const
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (err().find (part) == std::string::npos)
        {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return true;
    }

    /** Everything it wrote so far. */
    std::string err() const { return readWholeFile (errPath); }

private:
    void record (int status)
    {
        finished = true;
        exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    std::filesystem::path errPath;
    pid_t pid = -1;
    bool finished = false;
    int exitCode = -1;
    std::optional<std::uint16_t> listeningPort;
};

/** A loopback connection to the port, or -1. */
inline int connectTo (std::uint16_t port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

/** One HTTP exchange on a fresh loopback connection: sends the bytes, returns everything until the server
    closes (or 5 s pass). */
inline std::string httpExchange (std::uint16_t port, const std::string& request)
{
    const int fd = connectTo (port);
    if (fd < 0)
        return {};
    std::string reply;
    {
        std::size_t sent = 0;
        while (sent < request.size())
        {
            const auto n = ::send (fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t> (n);
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        char chunk[4096];
        while (std::chrono::steady_clock::now() < giveUp)
        {
            pollfd entry { fd, POLLIN, 0 };
            if (::poll (&entry, 1, 50) <= 0)
                continue;
            const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
            if (n <= 0)
                break;
            reply.append (chunk, static_cast<std::size_t> (n));
            // Stop at the end of the announced body: a kept-alive connection is not waited out.
            const auto headerEnd = reply.find ("\r\n\r\n");
            const auto length = reply.find ("Content-Length: ");
            if (headerEnd != std::string::npos && length != std::string::npos && length < headerEnd &&
                reply.size() >= headerEnd + 4 + std::stoul (reply.substr (length + 16)))
                break;
        }
    }
    ::close (fd);
    return reply;
}

/** A POST /plan request as the plug-in writes it, with the given body. */
inline std::string planRequest (const std::string& body, const std::string& method = "POST",
                                const std::string& path = "/plan")
{
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

/** The status code of a reply, or 0. */
inline int statusOf (const std::string& reply)
{
    if (reply.rfind ("HTTP/1.1 ", 0) != 0 || reply.size() < 12)
        return 0;
    return std::stoi (reply.substr (9, 3));
}

/** The body of a reply (after the first blank line). */
inline std::string bodyOf (const std::string& reply)
{
    const auto at = reply.find ("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr (at + 4);
}

} // namespace tessivo::testing
