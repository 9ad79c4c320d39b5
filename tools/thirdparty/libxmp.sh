# Sourced by setup.d/thirdparty.sh: how libxmp is built for one Windows
# target (see mpg123.sh for the two functions). Static (BUILDING_STATIC); no
# depackers (they unpack through temporary files) and no ProWizard: modules
# arrive through the file callbacks. Our fix of a negative title length
# (libxmp-read-title.patch, which the host build applies too) goes in first.
libxmp_compile() {
    patch -p1 -s <"$recipes/libxmp-read-title.patch" &&
        ./configure -q --host=$host CC=$cc \
        --disable-shared --enable-static --disable-depackers --disable-prowizard &&
        make -j$jobs static
}
libxmp_install() {
    cp "$1/lib/libxmp.a" "$2/lib/libxmp.a" &&
        cp "$1/include/xmp.h" "$2/include/" &&
        redirect_heap "$2/lib/libxmp.a"
}
