# Sourced by setup.d/thirdparty.sh: how libmpg123 is built for one Windows
# target. Only the decoding library; no outputs, no network, 32-bit offsets
# on both targets. <pkg>_compile runs in a copy of the unpacked tree and
# chains its steps with && (`set -e` does not hold left of ||);
# <pkg>_install <tree> <dest> takes the results into <dest>/lib and
# <dest>/include.
mpg123_compile() {
    cpu=$([ "$arch" = i686 ] && echo x86 || echo x86-64)
    ./configure -q --host=$host CC=$cc CFLAGS="-O2" \
        --disable-shared --enable-static --with-cpu=$cpu \
        --disable-modules --with-audio=dummy --with-default-audio=dummy \
        --disable-network --disable-ipv6 --disable-largefile --disable-lfs-alias \
        --disable-feature_report &&
        make -j$jobs src/libmpg123/libmpg123.la
}
mpg123_install() {
    cp "$1/src/libmpg123/.libs/libmpg123.a" "$2/lib/libmpg123.a" &&
        cp "$1/src/compat/.libs/libcompat.a" "$2/lib/libmpg123compat.a" &&
        cp "$1/src/libmpg123/mpg123.h" "$1/src/libmpg123/fmt123.h" "$2/include/" &&
        redirect_heap "$2/lib/libmpg123.a" &&
        redirect_heap "$2/lib/libmpg123compat.a"
}
