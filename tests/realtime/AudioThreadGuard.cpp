#include "AudioThreadGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>

// The process's own malloc and pthread_mutex_lock, counting on a thread that armed the guard. A definition
// in the executable takes the place of the C library's for every caller, JUCE and the plug-in included.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
}

namespace
{

thread_local bool armed = false;
thread_local long heapCalls = 0;
thread_local long locks = 0;

using LockFunction = int (*) (pthread_mutex_t*);

LockFunction realLock()
{
    // Resolved once, before any thread arms the guard, so the lookup is never counted.
    static const auto function = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return function;
}

const bool resolvedAtStart = realLock() != nullptr;

} // namespace

extern "C"
{
    void* malloc (std::size_t size)
    {
        if (armed)
            ++heapCalls;
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        if (armed)
            ++heapCalls;
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size)
    {
        if (armed)
            ++heapCalls;
        return __libc_realloc (pointer, size);
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        if (armed)
            ++locks;
        return realLock() (mutex);
    }
}

namespace tessivo::testing
{

void armAudioThreadGuard()
{
    (void)resolvedAtStart;
    heapCalls = 0;
    locks = 0;
    armed = true;
}

AudioThreadCounts disarmAudioThreadGuard()
{
    armed = false;
    return { heapCalls, locks };
}

} // namespace tessivo::testing
