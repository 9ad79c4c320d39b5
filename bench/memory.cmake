# The heap bank is weighed against mimalloc (built by
# tools/setup-bench.d/mimalloc.sh).
bench_peer(bench_${name} PEER mimalloc STEP tools/setup-bench.d/mimalloc.sh
    LIBRARY libmimalloc.a SYSTEM psapi shell32 user32 advapi32 bcrypt
    PROBE "
        #include <mimalloc.h>
        int main() { void* p = mi_malloc(16); mi_free(p); return mi_version() == 0; }"
    HAVE HAVE_MIMALLOC MISSING MIMALLOC_MISSING)
