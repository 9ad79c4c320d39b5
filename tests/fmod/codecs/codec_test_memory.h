// The decoders' allocator in the codec test program: the heap, counted, with a
// fault that fails one chosen allocation (as an exhausted pool would).
#pragma once

/// Blocks allocated and not yet freed.
int codecTestLiveBlocks();
/// The `nth` next allocation fails (1 = the next one); 0 cancels.
void codecTestFailAllocation(int nth);
/// Allocations made since the program started.
int codecTestAllocations();
