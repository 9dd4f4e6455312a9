#pragma once

namespace tessivo::testing
{

/** Counts heap calls (malloc, calloc, realloc and so every operator new) and mutex locks made on the
    calling thread while armed. */
struct AudioThreadCounts
{
    long heapCalls = 0;
    long locks = 0;
};

void armAudioThreadGuard();
AudioThreadCounts disarmAudioThreadGuard();

} // namespace tessivo::testing
