#pragma once

#include "core/tone/ToneSpectrum.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tessivo
{

/** A Tone Match instance as another one sees it in the menu. */
struct TonePeer
{
    /** Names one instance for as long as it lives; a slot taken again gets a new one. 0 is none. */
    std::uint64_t id = 0;
    std::string name;
};

/** The Tone Match instances of one process: each publishes its track's spectrum, and any other may take it as
    its target. Publishing and reading are lock-free and allocation-free (a sequence lock over atomics per
    slot: a reader retries a few times and otherwise keeps what it had), so both run on audio threads;
    joining, leaving, naming and listing lock and allocate, on message threads only. */
class TonePeers
{
public:
    static constexpr int kSlots = 64;

    /** The process's registry. */
    static TonePeers& shared();

    /** A new entry named as given; 0 when every slot is taken. */
    std::uint64_t join (const std::string& name);
    void leave (std::uint64_t id);
    void rename (std::uint64_t id, const std::string& name);
    /** Every entry but the one given, in the order they joined. */
    std::vector<TonePeer> others (std::uint64_t self) const;

    /** Audio thread: this entry's spectrum now. */
    void publish (std::uint64_t id, const ToneSpectrum& spectrum) noexcept;
    /** Audio thread: the entry's latest spectrum into `out`; false (out untouched) when the entry left or a
        consistent copy could not be had at once. */
    bool read (std::uint64_t id, ToneSpectrum& out) const noexcept;

private:
    struct Slot
    {
        std::atomic<std::uint64_t> id { 0 };
        std::atomic<std::uint32_t> sequence { 0 };
        std::atomic<std::uint32_t> frames { 0 };
        std::atomic<int> usableBands { 0 };
        std::array<std::atomic<float>, SpectralBands::kCount> levelDb {};
    };

    static int slotOf (std::uint64_t id) noexcept { return static_cast<int> (id % kSlots); }

    std::array<Slot, kSlots> slots;
    mutable std::mutex lock;
    std::array<std::string, kSlots> names;
    std::uint64_t joined = 0;
};

} // namespace tessivo
