// Heap entries of the third-party decoders: see codec_memory.h.
#include "fm_codec.h"
#include "codec_memory.h"

#include <cstring>

namespace {

thread_local fmThirdPartyHeap* t_owner = nullptr;

// Block header: the owner's list links, padded so that the caller's block
// keeps the pool's 16-byte alignment (the SIMD decoders rely on it).
struct alignas(16) Header {
    fmThirdPartyHeap::Node node;
    size_t size;  ///< what the library asked for
};

}  // namespace

struct fmThirdPartyAccess {
    static void link(Header* h) {
        fmThirdPartyHeap* owner = t_owner;
        if (!owner) {
            h->node.prev = h->node.next = &h->node;
            return;
        }
        fmThirdPartyHeap::Node* head = &owner->_list;
        h->node.prev = head;
        h->node.next = head->next;
        head->next->prev = &h->node;
        head->next = &h->node;
    }
    static void unlink(Header* h) {
        h->node.prev->next = h->node.next;
        h->node.next->prev = h->node.prev;
    }
    static void failed() {
        if (t_owner) ++t_owner->_failures;
    }
};

fmThirdPartyHeap::fmThirdPartyHeap() { _list.prev = _list.next = &_list; }

void fmThirdPartyHeap::releaseAll() {
    while (_list.next != &_list) {
        Header* h = (Header*)_list.next;
        fmThirdPartyAccess::unlink(h);
        fmMemFree(h);
    }
}

fmThirdPartyScope::fmThirdPartyScope(fmThirdPartyHeap& heap) : _previous(t_owner) { t_owner = &heap; }
fmThirdPartyScope::~fmThirdPartyScope() { t_owner = _previous; }

namespace {

void* allocate(size_t size) {
    if (size > (size_t)-1 - sizeof(Header)) return nullptr;
    Header* h = (Header*)fmMemAlloc(sizeof(Header) + size);
    if (!h) {
        fmThirdPartyAccess::failed();
        return nullptr;
    }
    h->size = size;
    fmThirdPartyAccess::link(h);
    return h + 1;
}

}  // namespace

extern "C" {

void* fmThirdPartyMalloc(size_t size) { return allocate(size); }

void* fmThirdPartyCalloc(size_t count, size_t size) {
    if (size && count > (size_t)-1 / size) return nullptr;
    void* p = allocate(count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void fmThirdPartyFree(void* p) {
    if (!p) return;
    Header* h = (Header*)p - 1;
    fmThirdPartyAccess::unlink(h);
    fmMemFree(h);
}

void* fmThirdPartyRealloc(void* p, size_t size) {
    if (!p) return allocate(size);
    if (size > (size_t)-1 - sizeof(Header)) return nullptr;
    Header* h = (Header*)p - 1;
    // A block that shrinks may stay as it is: the libraries do not all cope
    // with a failed shrink (libxmp, for one, then frees past its arrays).
    const bool shrinks = size <= h->size;
    if (h->node.next == &h->node) {  // on no list
        Header* moved = (Header*)fmMemRealloc(h, sizeof(Header) + size);
        if (!moved) {
            if (shrinks) return p;
            fmThirdPartyAccess::failed();
            return nullptr;
        }
        moved->size = size;
        moved->node.prev = moved->node.next = &moved->node;
        return moved + 1;
    }
    // The neighbours point at the block; they are pointed at its new place.
    Header* moved = (Header*)fmMemRealloc(h, sizeof(Header) + size);
    if (!moved) {
        if (shrinks) return p;
        fmThirdPartyAccess::failed();  // the old block stays as it was
        return nullptr;
    }
    moved->size = size;
    moved->node.prev->next = &moved->node;
    moved->node.next->prev = &moved->node;
    return moved + 1;
}

char* fmThirdPartyStrdup(const char* text) {
    if (!text) return nullptr;
    const size_t bytes = strlen(text) + 1;
    char* copy = (char*)allocate(bytes);
    if (copy) memcpy(copy, text, bytes);
    return copy;
}

}  // extern "C"
