#pragma once

#include <array>
#include <cstdint>

namespace tessivo
{

/** How many event times a hearing lists; the count goes on past it. */
constexpr int kMaxListedEvents = 200;

/** Events counted, and the first kMaxListedEvents of their times in seconds from the start of the input. */
struct EventLog
{
    int count = 0;
    int listed = 0;
    std::array<float, kMaxListedEvents> seconds {};

    void add (double atSeconds) noexcept
    {
        if (listed < kMaxListedEvents)
            seconds[static_cast<std::size_t> (listed++)] = static_cast<float> (atSeconds);
        ++count;
    }
};

inline bool operator== (const EventLog& a, const EventLog& b) noexcept
{
    if (a.count != b.count || a.listed != b.listed)
        return false;
    for (int i = 0; i < a.listed; ++i)
        if (a.seconds[static_cast<std::size_t> (i)] != b.seconds[static_cast<std::size_t> (i)])
            return false;
    return true;
}

} // namespace tessivo
