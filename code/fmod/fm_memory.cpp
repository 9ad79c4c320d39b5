// The engine's memory: every allocation (samples, streams, decoders, mix
// buffers) goes through fmMemAlloc, which serves it from the pool, the
// game's callbacks or the C runtime, whichever FSOUND_SetMemorySystem chose.
// Each block carries a 16-byte header naming who served it, so that it goes
// back to the right place even if the choice changed since.
#include "fm_internal.h"
#include "fm_pool.h"
#include "fmod_testctl.h"

#include <cstdlib>
#include <cstring>

namespace {

const uintptr_t OWNER_CRT = 1;

struct UserAllocator {
    FSOUND_ALLOCCALLBACK alloc;
    FSOUND_REALLOCCALLBACK realloc;
    FSOUND_FREECALLBACK free;
};

struct MemState {
    fmLock lock;
    fmPool pool;
    bool poolActive = false;
    UserAllocator users[8] = {};  // every set of callbacks ever given; blocks name theirs
    int userCount = 0;
    UserAllocator* user = nullptr;
    long long current = 0;
    long long peak = 0;
    int failCountdown = 0;
    unsigned allocations = 0;  // blocks handed out (test control)
};

MemState& mem() {
    static MemState s;
    return s;
}

void account(MemState& m, long delta) {
    m.current += delta;
    if (m.current < 0)  // a block taken before the statistics were reset
        m.current = 0;
    if (m.current > m.peak) m.peak = m.current;
}

// True when the test control says this allocation must fail.
bool injectedFailure(MemState& m) {
    if (m.failCountdown > 0 && --m.failCountdown == 0) return true;
    return false;
}

}  // namespace

void* fmMemAlloc(size_t size) {
    MemState& m = mem();
    if (size > 0x7fffffff - sizeof(fmBlockHead)) return nullptr;
    fmBlockHead* h = nullptr;
    UserAllocator* user;
    {
        fmGuard g(m.lock);
        if (injectedFailure(m)) return nullptr;
        if (m.poolActive) {
            void* p = m.pool.alloc(size);
            if (!p) return nullptr;
            h = fmPool::head(p);
            h->owner = (uintptr_t)&m.pool;
            h->requested = size;
            account(m, (long)size);
            ++m.allocations;
            return p;
        }
        user = m.user;
    }
    // The game's callbacks and the C runtime are called without our lock.
    h = (fmBlockHead*)(user ? user->alloc((unsigned)(size + sizeof(fmBlockHead))) : malloc(size + sizeof(fmBlockHead)));
    if (!h) return nullptr;
    h->size = h->prevSize = 0;
    h->owner = user ? (uintptr_t)user : OWNER_CRT;
    h->requested = size;
    fmGuard g(m.lock);
    account(m, (long)size);
    ++m.allocations;
    return h + 1;
}

void fmMemFree(void* p) {
    if (!p) return;
    MemState& m = mem();
    fmBlockHead* h = fmPool::head(p);
    uintptr_t owner = h->owner;
    {
        fmGuard g(m.lock);
        if (owner == (uintptr_t)&m.pool) {
            // A block of a pool that was replaced since belongs to the game now.
            if (m.poolActive && m.pool.contains(p)) {
                account(m, -(long)h->requested);
                m.pool.free(p);
            }
            return;
        }
        account(m, -(long)h->requested);
    }
    if (owner == OWNER_CRT)
        free(h);
    else
        ((UserAllocator*)owner)->free(h);
}

void* fmMemRealloc(void* p, size_t size) {
    if (!p) return fmMemAlloc(size);
    if (size == 0) {
        fmMemFree(p);
        return nullptr;
    }
    MemState& m = mem();
    fmBlockHead* h = fmPool::head(p);
    size_t old = h->requested;
    {
        fmGuard g(m.lock);
        if (h->owner == (uintptr_t)&m.pool && m.poolActive && m.pool.contains(p) && !injectedFailure(m)) {
            if (m.pool.resizeInPlace(p, size)) {
                account(m, (long)size - (long)old);
                ++m.allocations;
                h->requested = size;
                return p;
            }
        }
    }
    void* n = fmMemAlloc(size);
    if (!n) return nullptr;
    memcpy(n, p, old < size ? old : size);
    fmMemFree(p);
    return n;
}

void* fmAllocOrError(size_t size) {
    void* p = fmMemAlloc(size);
    if (!p) fmSetError(FMOD_ERR_MEMORY);
    return p;
}

void* fmStreamDecoder::operator new(size_t size) noexcept { return fmMemAlloc(size); }

void fmStreamDecoder::operator delete(void* p) { fmMemFree(p); }

void* fmModulePlayer::operator new(size_t size) noexcept { return fmMemAlloc(size); }

void fmModulePlayer::operator delete(void* p) { fmMemFree(p); }

void fmMemResetSystem() {
    MemState& m = mem();
    fmGuard g(m.lock);
    m.poolActive = false;
    m.user = nullptr;
}

extern "C" FMOD_API signed char FMOD_CALL FSOUND_SetMemorySystem(void* pool, int poollen,
                                                                 FSOUND_ALLOCCALLBACK useralloc,
                                                                 FSOUND_REALLOCCALLBACK userrealloc,
                                                                 FSOUND_FREECALLBACK userfree) {
    fmSetError(FMOD_ERR_NONE);
    // The state lock first (the order of the locks), held throughout so
    // that no FSOUND_Init starts meanwhile.
    fmGuard engine(g_fm.state);
    if (g_fm.initialized || g_fm.closing) {
        fmSetError(FMOD_ERR_BUSY);
        return 0;
    }
    MemState& m = mem();
    fmGuard g(m.lock);
    if (pool) {
        if (poollen <= 0 || !m.pool.init(pool, (size_t)poollen)) {
            fmSetError(FMOD_ERR_INVALID_PARAM);
            return 0;
        }
        m.poolActive = true;
        m.user = nullptr;
    } else if (useralloc || userrealloc || userfree) {
        if (!useralloc || !userfree) {
            fmSetError(FMOD_ERR_INVALID_PARAM);
            return 0;
        }
        UserAllocator* found = nullptr;
        for (int i = 0; i < m.userCount && !found; ++i)
            if (m.users[i].alloc == useralloc && m.users[i].free == userfree) found = &m.users[i];
        if (!found) {
            if (m.userCount == (int)(sizeof(m.users) / sizeof(m.users[0]))) {
                fmSetError(FMOD_ERR_MEMORY);
                return 0;
            }
            found = &m.users[m.userCount++];
            found->alloc = useralloc;
            found->realloc = userrealloc;
            found->free = userfree;
        }
        m.poolActive = false;
        m.user = found;
    } else {
        m.poolActive = false;
        m.user = nullptr;
    }
    m.current = 0;
    m.peak = 0;
    return 1;
}

extern "C" FMOD_API void FMOD_CALL FSOUND_GetMemoryStats(unsigned int* currentalloced, unsigned int* maxalloced) {
    MemState& m = mem();
    fmGuard g(m.lock);
    if (currentalloced) *currentalloced = (unsigned)m.current;
    if (maxalloced) *maxalloced = (unsigned)m.peak;
}

extern "C" FMOD_API void fmTest_FailAllocation(int nth) {
    MemState& m = mem();
    fmGuard g(m.lock);
    m.failCountdown = nth > 0 ? nth : 0;
}

extern "C" FMOD_API unsigned fmTest_AllocationCount() {
    MemState& m = mem();
    fmGuard g(m.lock);
    return m.allocations;
}

extern "C" FMOD_API int fmTest_CheckPool() {
    MemState& m = mem();
    fmGuard g(m.lock);
    return m.poolActive ? m.pool.check() : 0;
}
