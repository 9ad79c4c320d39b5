// Memory of the decoders: their objects (fmCodecCreate) and the heap of the
// third-party libraries (libmpg123, libxmp).
//
// The libraries call fmThirdParty* in place of malloc and friends (the set-up
// step renames the symbols), and every block comes from the engine's pool.
// Each block is also linked into the list of the decoder whose call made it:
// the decoder enters its fmThirdPartyScope around every call into a library.
// When a library leaks on an error path (some do, when memory runs out
// half-way through opening a file), the decoder frees what is left on its
// list; closing a decoder therefore never leaves a block in the pool.
//
// \threadsafety A decoder and its heap are used by one thread at a time; the
// scope is per thread.
#pragma once

#include "fm_codec.h"

#include <new>
#include <utility>

/// Makes a decoder object T(args...) in the pool and calls its open(), which
/// gives FMCODEC_OK or an error. Null with *error set when either fails.
/// The memory comes from fmMemAlloc itself: a class operator new that may
/// give null is not checked by the compiler before construction. The
/// object's class operator delete (`delete`) gives it back.
template <class T, class... Args>
T* fmCodecCreate(int* error, Args&&... args) {
    void* memory = fmMemAlloc(sizeof(T));
    if (!memory) {
        *error = FMCODEC_NO_MEMORY;
        return nullptr;
    }
    T* object = ::new (memory) T(std::forward<Args>(args)...);
    *error = object->open();
    if (*error != FMCODEC_OK) {
        delete object;
        return nullptr;
    }
    return object;
}

/// The third-party blocks of one decoder.
class fmThirdPartyHeap {
public:
    fmThirdPartyHeap();
    ~fmThirdPartyHeap() { releaseAll(); }
    fmThirdPartyHeap(const fmThirdPartyHeap&) = delete;
    fmThirdPartyHeap& operator=(const fmThirdPartyHeap&) = delete;

    /// Frees every block still on the list (after the library let go of it).
    void releaseAll();
    /// Allocations that failed since the heap was made: a library error that
    /// comes with a failure is a want of memory, not bad data.
    int failures() const { return _failures; }

    struct Node {
        Node* prev;
        Node* next;
    };

private:
    friend struct fmThirdPartyAccess;
    Node _list;  ///< circular, with this node as the sentinel
    int _failures = 0;
};

/// Makes `heap` the owner of the calling thread's third-party allocations for
/// the scope's lifetime (scopes nest).
class fmThirdPartyScope {
public:
    explicit fmThirdPartyScope(fmThirdPartyHeap& heap);
    ~fmThirdPartyScope();
    fmThirdPartyScope(const fmThirdPartyScope&) = delete;
    fmThirdPartyScope& operator=(const fmThirdPartyScope&) = delete;

private:
    fmThirdPartyHeap* _previous;
};
