// The playlist name table: 31 hashed buckets over a pool of 64 nodes.
#include "sndPlayListNameTable.h"

#include <cctype>
#include <cstring>

#include "MemoryMgr.h"

namespace {

const int kBank = 0;

bool sameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = tolower((unsigned char)*a), cb = tolower((unsigned char)*b);
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The node pool
// ---------------------------------------------------------------------------

sndPlayListNamePool::sndPlayListNamePool() : m_nodes(nullptr), m_free(nullptr) {
    m_nodes = static_cast<Node_s*>(g_MemoryPtr->alloc(kBank, sizeof(Node_s) * NODE_COUNT));
    if (!m_nodes) return;
    memset(m_nodes, 0, sizeof(Node_s) * NODE_COUNT);
    // Pushed from node 0 up, so the highest index is handed out first.
    for (int i = 0; i < NODE_COUNT; ++i) give(&m_nodes[i]);
}

sndPlayListNamePool::~sndPlayListNamePool() {
    if (m_nodes) g_MemoryPtr->free(kBank, m_nodes);
}

sndPlayListNamePool::Node_s* sndPlayListNamePool::take() {
    Node_s* node = m_free;
    if (!node) return nullptr;
    m_free = node->next;
    node->next = nullptr;
    return node;
}

void sndPlayListNamePool::give(Node_s* node) {
    node->name[0] = '\0';
    node->playList = nullptr;
    node->next = m_free;
    m_free = node;
}

int sndPlayListNamePool::freeCount() const {
    int n = 0;
    for (const Node_s* node = m_free; node; node = node->next) ++n;
    return n;
}

void* sndPlayListNamePool::operator new(size_t size) noexcept { return g_MemoryPtr->alloc(kBank, size); }

void sndPlayListNamePool::operator delete(void* pointer) noexcept {
    if (pointer) g_MemoryPtr->free(kBank, pointer);
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

sndPlayListNameTable::sndPlayListNameTable() : m_buckets(nullptr), m_pool(nullptr) {}

sndPlayListNameTable* sndPlayListNameTable::create() {
    sndPlayListNameTable* table = new sndPlayListNameTable;
    if (!table) return nullptr;
    table->m_buckets = static_cast<sndPlayListNamePool::Node_s**>(
        g_MemoryPtr->alloc(kBank, sizeof(sndPlayListNamePool::Node_s*) * BUCKET_COUNT));
    // Empty before anything else can fail: the clean-up walks the buckets.
    if (table->m_buckets) memset(table->m_buckets, 0, sizeof(sndPlayListNamePool::Node_s*) * BUCKET_COUNT);
    table->m_pool = new sndPlayListNamePool;
    if (!table->m_buckets || !table->m_pool || !table->m_pool->isValid()) {
        delete table;
        return nullptr;
    }
    return table;
}

sndPlayListNameTable::~sndPlayListNameTable() {
    if (m_buckets) {
        for (int b = 0; b < BUCKET_COUNT; ++b) {
            sndPlayListNamePool::Node_s* node = m_buckets[b];
            while (node && m_pool) {
                sndPlayListNamePool::Node_s* next = node->next;
                m_pool->give(node);
                node = next;
            }
        }
        g_MemoryPtr->free(kBank, m_buckets);
    }
    delete m_pool;
}

unsigned int sndPlayListNameTable::bucketOf(const char* name) {
    unsigned int h = 0;
    for (; *name; ++name) {
        unsigned int c = (unsigned int)tolower((unsigned char)*name);
        if (c == '/') c = '\\';
        h = h * 33u + c;
    }
    return h % BUCKET_COUNT;
}

sndPlayList* sndPlayListNameTable::find(const char* name) const {
    if (!name) return nullptr;
    for (const sndPlayListNamePool::Node_s* node = m_buckets[bucketOf(name)]; node; node = node->next)
        if (sameName(node->name, name)) return node->playList;
    return nullptr;
}

const char* sndPlayListNameTable::nameOf(const sndPlayList* playList) const {
    if (!playList) return nullptr;
    for (int b = 0; b < BUCKET_COUNT; ++b)
        for (const sndPlayListNamePool::Node_s* node = m_buckets[b]; node; node = node->next)
            if (node->playList == playList) return node->name;
    return nullptr;
}

bool sndPlayListNameTable::insert(const char* name, sndPlayList* playList) {
    if (!name) return false;
    sndPlayListNamePool::Node_s* node = m_pool->take();
    if (!node) return false;
    size_t length = strlen(name);
    if (length > sndPlayListNamePool::NAME_SIZE - 1) length = sndPlayListNamePool::NAME_SIZE - 1;
    memcpy(node->name, name, length);
    node->name[length] = '\0';
    node->playList = playList;
    // Removal unlinks its node, so every node of a chain holds a playlist
    // and a new name goes at the end.
    sndPlayListNamePool::Node_s** link = &m_buckets[bucketOf(node->name)];
    while (*link) link = &(*link)->next;
    *link = node;
    return true;
}

void sndPlayListNameTable::remove(const char* name) {
    if (!name) return;
    for (sndPlayListNamePool::Node_s** link = &m_buckets[bucketOf(name)]; *link; link = &(*link)->next) {
        sndPlayListNamePool::Node_s* node = *link;
        if (!sameName(node->name, name)) continue;
        *link = node->next;
        m_pool->give(node);
        return;
    }
}

void* sndPlayListNameTable::operator new(size_t size) noexcept { return g_MemoryPtr->alloc(kBank, size); }

void sndPlayListNameTable::operator delete(void* pointer) noexcept {
    if (pointer) g_MemoryPtr->free(kBank, pointer);
}
