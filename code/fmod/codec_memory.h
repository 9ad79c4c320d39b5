// Heap of the third-party decoders (libmpg123, libxmp).
//
// Their objects call fmThirdParty* in place of malloc and friends (the set-up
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
