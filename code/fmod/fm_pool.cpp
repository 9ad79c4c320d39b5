#include "fm_pool.h"

#include <cstring>

namespace {
const uintptr_t USED = 1;
const size_t ALIGN = 16;
const size_t MIN_BLOCK = sizeof(fmBlockHead) + 16;  // header + free links

size_t blockSize(const fmBlockHead* b) { return b->size & ~USED; }
size_t needFor(size_t size) { return (size + sizeof(fmBlockHead) + ALIGN - 1) & ~(ALIGN - 1); }
}  // namespace

bool fmPool::init(void* mem, size_t len) {
    uintptr_t start = ((uintptr_t)mem + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1);
    uintptr_t end = ((uintptr_t)mem + len) & ~(uintptr_t)(ALIGN - 1);
    m_begin = m_end = nullptr;
    m_free = nullptr;
    if (!mem || end <= start || end - start < MIN_BLOCK) return false;
    m_begin = (unsigned char*)start;
    m_end = (unsigned char*)end;
    fmBlockHead* b = (fmBlockHead*)m_begin;
    b->size = end - start;
    b->prevSize = 0;
    b->owner = 0;
    b->requested = 0;
    link(b);
    return true;
}

fmBlockHead* fmPool::nextBlock(fmBlockHead* b) const {
    unsigned char* n = (unsigned char*)b + blockSize(b);
    return n < m_end ? (fmBlockHead*)n : nullptr;
}

fmBlockHead* fmPool::prevBlock(fmBlockHead* b) const {
    return b->prevSize ? (fmBlockHead*)((unsigned char*)b - b->prevSize) : nullptr;
}

void fmPool::link(fmBlockHead* b) {
    links(b)->prev = nullptr;
    links(b)->next = m_free;
    if (m_free) links(m_free)->prev = b;
    m_free = b;
}

void fmPool::unlink(fmBlockHead* b) {
    FreeLinks* l = links(b);
    if (l->prev)
        links(l->prev)->next = l->next;
    else
        m_free = l->next;
    if (l->next) links(l->next)->prev = l->prev;
}

// Cuts a used block down to `need` bytes, giving the rest back as a free block.
void fmPool::split(fmBlockHead* b, size_t need) {
    size_t size = blockSize(b);
    if (size - need < MIN_BLOCK) return;
    fmBlockHead* rest = (fmBlockHead*)((unsigned char*)b + need);
    b->size = need | USED;
    rest->size = size - need;
    rest->prevSize = need;
    rest->owner = 0;
    rest->requested = 0;
    fmBlockHead* after = nextBlock(rest);
    if (after) {
        after->prevSize = blockSize(rest);
        if (!(after->size & USED)) {  // keep free blocks merged
            unlink(after);
            rest->size += blockSize(after);
            fmBlockHead* after2 = nextBlock(rest);
            if (after2) after2->prevSize = blockSize(rest);
        }
    }
    link(rest);
}

void* fmPool::alloc(size_t size) {
    if (size > (size_t)(m_end - m_begin)) return nullptr;
    size_t need = needFor(size);
    if (need < MIN_BLOCK) need = MIN_BLOCK;
    fmBlockHead* best = nullptr;
    for (fmBlockHead* b = m_free; b; b = links(b)->next) {
        size_t s = blockSize(b);
        if (s >= need && (!best || s < blockSize(best))) {
            best = b;
            if (s == need) break;
        }
    }
    if (!best) return nullptr;
    unlink(best);
    best->size |= USED;
    split(best, need);
    return best + 1;
}

void fmPool::free(void* p) {
    if (!p) return;
    fmBlockHead* b = head(p);
    b->size &= ~USED;
    fmBlockHead* n = nextBlock(b);
    if (n && !(n->size & USED)) {
        unlink(n);
        b->size += blockSize(n);
    }
    fmBlockHead* pr = prevBlock(b);
    if (pr && !(pr->size & USED)) {
        unlink(pr);
        pr->size += blockSize(b);
        b = pr;
    }
    n = nextBlock(b);
    if (n) n->prevSize = blockSize(b);
    link(b);
}

void* fmPool::resizeInPlace(void* p, size_t size) {
    fmBlockHead* b = head(p);
    size_t need = needFor(size);
    if (need < MIN_BLOCK) need = MIN_BLOCK;
    size_t have = blockSize(b);
    if (need <= have) {
        split(b, need);
        return p;
    }
    fmBlockHead* n = nextBlock(b);
    if (!n || (n->size & USED) || have + blockSize(n) < need) return nullptr;
    unlink(n);
    b->size = (have + blockSize(n)) | USED;
    fmBlockHead* after = nextBlock(b);
    if (after) after->prevSize = blockSize(b);
    split(b, need);
    return p;
}

int fmPool::check() const {
    if (!m_begin) return 0;
    size_t freeBlocks = 0;
    uintptr_t prevSize = 0;
    bool prevFree = false;
    for (fmBlockHead* b = (fmBlockHead*)m_begin; b; b = nextBlock(b)) {
        size_t s = blockSize(b);
        if (s < MIN_BLOCK || (s & (ALIGN - 1)) || (unsigned char*)b + s > m_end) return 1;
        if (b->prevSize != prevSize) return 2;
        bool isFree = !(b->size & USED);
        if (isFree && prevFree) return 3;  // two free neighbours left unmerged
        freeBlocks += isFree;
        prevFree = isFree;
        prevSize = s;
    }
    size_t listed = 0;
    for (fmBlockHead* b = m_free; b; b = links(b)->next) {
        if (b->size & USED) return 4;
        if (++listed > freeBlocks) return 5;
    }
    return listed == freeBlocks ? 0 : 5;
}
