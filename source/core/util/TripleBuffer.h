#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tessivo
{

/** Hands the newest value from one writer thread to one reader thread without a lock and without either
    ever waiting: the writer fills its own slot and swaps it into the middle, the reader swaps the middle
    out when it holds something new. Each side keeps its slot between calls, so a writer that updates only
    part of a large value can tell what the slot already holds. */
template <typename T> class TripleBuffer
{
public:
    /** The writer's slot, to fill before publish(). */
    T& writeSlot() noexcept { return slots[writeIndex]; }

    /** Makes the writer's slot the newest value and gives the writer another slot. */
    void publish() noexcept
    {
        const auto previous =
            middle.exchange (static_cast<std::uint8_t> (writeIndex | kFresh), std::memory_order_acq_rel);
        writeIndex = previous & kIndexMask;
    }

    /** Takes the newest published value if there is one; true when it did. */
    bool pull() noexcept
    {
        if ((middle.load (std::memory_order_acquire) & kFresh) == 0)
            return false;
        const auto previous = middle.exchange (readIndex, std::memory_order_acq_rel);
        readIndex = previous & kIndexMask;
        return true;
    }

    /** The reader's slot: the newest value as of the last pull(). */
    const T& readSlot() const noexcept { return slots[readIndex]; }

private:
    static constexpr std::uint8_t kFresh = 4;
    static constexpr std::uint8_t kIndexMask = 3;

    std::array<T, 3> slots {};
    std::uint8_t writeIndex = 0;
    std::atomic<std::uint8_t> middle { 1 };
    std::uint8_t readIndex = 2;
};

} // namespace tessivo
