#include "core/tone/TonePeers.h"

#include <algorithm>

namespace tessivo
{
namespace
{

constexpr int kReadTries = 4;

} // namespace

TonePeers& TonePeers::shared()
{
    static TonePeers peers;
    return peers;
}

std::uint64_t TonePeers::join (const std::string& name)
{
    const std::lock_guard<std::mutex> guard (lock);
    for (int s = 0; s < kSlots; ++s)
    {
        auto& slot = slots[static_cast<std::size_t> (s)];
        if (slot.id.load (std::memory_order_relaxed) != 0)
            continue;
        // Ids count up in steps of the slot count, so an id names its slot and is never given twice.
        const auto id = (++joined) * kSlots + static_cast<std::uint64_t> (s);
        slot.frames.store (0, std::memory_order_relaxed);
        slot.usableBands.store (0, std::memory_order_relaxed);
        slot.id.store (id, std::memory_order_release);
        names[static_cast<std::size_t> (s)] = name;
        return id;
    }
    return 0;
}

void TonePeers::leave (std::uint64_t id)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto& slot = slots[static_cast<std::size_t> (slotOf (id))];
    if (id != 0 && slot.id.load (std::memory_order_relaxed) == id)
    {
        slot.id.store (0, std::memory_order_release);
        names[static_cast<std::size_t> (slotOf (id))].clear();
    }
}

void TonePeers::rename (std::uint64_t id, const std::string& name)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (id != 0 && slots[static_cast<std::size_t> (slotOf (id))].id.load (std::memory_order_relaxed) == id)
        names[static_cast<std::size_t> (slotOf (id))] = name;
}

std::vector<TonePeer> TonePeers::others (std::uint64_t self) const
{
    const std::lock_guard<std::mutex> guard (lock);
    std::vector<TonePeer> list;
    for (int s = 0; s < kSlots; ++s)
    {
        const auto id = slots[static_cast<std::size_t> (s)].id.load (std::memory_order_relaxed);
        if (id != 0 && id != self)
            list.push_back ({ id, names[static_cast<std::size_t> (s)] });
    }
    std::sort (list.begin(), list.end(), [] (const TonePeer& a, const TonePeer& b) { return a.id < b.id; });
    return list;
}

void TonePeers::publish (std::uint64_t id, const ToneSpectrum& spectrum) noexcept
{
    auto& slot = slots[static_cast<std::size_t> (slotOf (id))];
    if (id == 0 || slot.id.load (std::memory_order_acquire) != id)
        return;
    // One writer per entry: an odd sequence marks the copy under way. The copy's stores release, so none can
    // be seen before the odd sequence is (no fences: the thread sanitizer cannot follow them).
    const auto sequence = slot.sequence.load (std::memory_order_relaxed);
    slot.sequence.store (sequence + 1, std::memory_order_relaxed);
    slot.frames.store (spectrum.frames, std::memory_order_release);
    slot.usableBands.store (spectrum.usableBands, std::memory_order_release);
    for (std::size_t b = 0; b < spectrum.levelDb.size(); ++b)
        slot.levelDb[b].store (spectrum.levelDb[b], std::memory_order_release);
    slot.sequence.store (sequence + 2, std::memory_order_release);
}

bool TonePeers::read (std::uint64_t id, ToneSpectrum& out) const noexcept
{
    const auto& slot = slots[static_cast<std::size_t> (slotOf (id))];
    for (int attempt = 0; attempt < kReadTries; ++attempt)
    {
        if (id == 0 || slot.id.load (std::memory_order_acquire) != id)
            return false;
        const auto before = slot.sequence.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        ToneSpectrum copy;
        // Acquiring loads: a copy that read anything of a newer write sees that write's odd sequence below.
        copy.frames = slot.frames.load (std::memory_order_acquire);
        copy.usableBands = slot.usableBands.load (std::memory_order_acquire);
        for (std::size_t b = 0; b < copy.levelDb.size(); ++b)
            copy.levelDb[b] = slot.levelDb[b].load (std::memory_order_acquire);
        if (slot.sequence.load (std::memory_order_relaxed) == before)
        {
            out = copy;
            return true;
        }
    }
    return false;
}

} // namespace tessivo
