// sndPlayListNameTable: finds the music manager's playlists by name.
//
// A hash table of 31 buckets whose nodes come from a pool of 64, one per
// playlist record, so it never allocates while in use. Names are stored cut
// to 127 characters and compared without regard to case; "/" and "\" hash
// alike but differ for equality. The table, its buckets, the pool and its
// node array all live in bank 0.
//
// \threadsafety None inside: the manager's lock covers every call.
#pragma once

#include <cstddef>

#include "SoundFmodApi.h"

struct sndPlayList;

/// The node pool: 64 nodes, handed out highest index first; a node that
/// comes back goes to the front.
class SOUND_FMOD_API sndPlayListNamePool {
public:
    enum { NODE_COUNT = 64, NAME_SIZE = 128 };

    struct Node_s {
        char name[NAME_SIZE];   ///< cut to 127 characters
        sndPlayList* playList;  ///< null while the node is free
        Node_s* next;           ///< next node of its chain, or of the free list
    };

    /// Makes the node array; isValid() is false when bank 0 had no room.
    sndPlayListNamePool();
    virtual ~sndPlayListNamePool();
    bool isValid() const { return m_nodes != nullptr; }

    /// A free node (cleared), or null when all 64 are in use.
    Node_s* take();
    /// Gives a node back: emptied and put at the front.
    void give(Node_s* node);
    /// Number of free nodes.
    int freeCount() const;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;

private:
    Node_s* m_nodes;
    Node_s* m_free;
};

class SOUND_FMOD_API sndPlayListNameTable {
public:
    enum { BUCKET_COUNT = 31 };

    /// A table with 31 empty buckets and a full pool. Use create(): it gives
    /// null when any part cannot be allocated.
    static sndPlayListNameTable* create();
    /// Returns every node to the pool, frees the buckets, deletes the pool.
    virtual ~sndPlayListNameTable();

    /// The record stored under the name (compared whole), or null.
    sndPlayList* find(const char* name) const;
    /// Stores the record under the name (cut to 127 characters); does not
    /// look for the name first. False only when the pool is empty.
    bool insert(const char* name, sndPlayList* playList);
    /// Forgets the first node of the name's chain that holds the name.
    void remove(const char* name);
    /// The name a record is stored under, or null (a walk of every bucket).
    const char* nameOf(const sndPlayList* playList) const;

    /// The bucket of a name: a case-folded h*33+c hash, "/" counted as "\".
    static unsigned int bucketOf(const char* name);
    /// Free nodes in the pool (64 when the table is empty).
    int freeNodes() const { return m_pool->freeCount(); }

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;

private:
    sndPlayListNameTable();
    sndPlayListNameTable(const sndPlayListNameTable&) = delete;
    sndPlayListNameTable& operator=(const sndPlayListNameTable&) = delete;

    sndPlayListNamePool::Node_s** m_buckets;
    sndPlayListNamePool* m_pool;
};
