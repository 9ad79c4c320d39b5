# Sourced by the set-up steps that build from Debian's source packages
# (setup.d/, setup-bench.d/). The caller sets $src (where sources are
# unpacked: the machine's cache, lib/cache.sh), $SUDO and a log function
# `log`. Each function returns non-zero, after saying why through `log`, and
# leaves it to the caller whether that stops the set-up.
#
#   src_version <pkg>              the version apt offers
#   src_checksums <pkg> <version>  its files' SHA-256 sums from the signed index
#   ensure_deb_src <pkg>           adds deb-src entries when apt knows no source
#   fetch_source <pkg> <version>   downloads, checks and unpacks; prints the tree
#   debian_archive                 the address of the machine's Debian archive

# The version of a source package that apt offers ("" when it knows none).
src_version() {
    apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# The "<sha256> <size> <file>" lines of a source package version, as the
# archive's signed index lists them: they name the source exactly, before
# anything is downloaded.
src_checksums() {
    apt-cache showsrc "$1" 2>/dev/null | awk -v RS= -v want="Version: $2" '
        index("\n" $0 "\n", "\n" want "\n") { print; exit }' |
        sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' | sort
}

# The address of the Debian archive that the machine's own apt sources name
# for its release (not the security archive), e.g. for a private
# configuration that reads another release's index from the same place.
debian_archive() {
    codename=$(. /etc/os-release 2>/dev/null && echo "$VERSION_CODENAME")
    [ -n "$codename" ] || codename=bookworm
    {
        # One-line entries: deb [options] <uri> <suite> <components>.
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed -e 's/#.*//' -e 's/\[[^]]*\]//' |
            awk -v c="$codename" '($1=="deb" || $1=="deb-src") && $3==c {print $2}'
        # deb822 entries: a paragraph with URIs: and Suites: naming the release.
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed 's/#.*//' |
            awk -v RS= -v c="$codename" '{
                uri=""; ok=0
                n=split($0, l, "\n")
                for (i=1; i<=n; i++) {
                    if (l[i] ~ /^URIs:/) { split(l[i], u, " "); uri=u[2] }
                    if (l[i] ~ /^Suites:/) { m=split(l[i], s, " "); for (j=2; j<=m; j++) if (s[j]==c) ok=1 }
                }
                if (ok && uri != "") print uri
            }'
    } | head -n 1
}

# Makes sure apt knows Debian's source packages (a deb-src entry per deb one).
ensure_deb_src() {
    [ -n "$(src_version "$1")" ] && return 0
    log "adding deb-src entries to apt's sources"
    if [ -f /etc/apt/sources.list.d/debian.sources ] && \
       ! grep -q '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    fi
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
            | $SUDO tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    fi
    $SUDO apt-get update -qq
    [ -n "$(src_version "$1")" ] || { log "no source package $1 known to apt"; return 1; }
}

# Fetches a source package and unpacks it, with Debian's patches applied, into
# $src/<pkg>-<version>; prints that folder. The tarballs are checked against
# the checksums of the package's .dsc, which apt verified against the signed
# archive index (upstream signatures, .asc, are not needed).
fetch_source() {
    pkg=$1 ver=$2
    tree="$src/$pkg-$ver"
    if [ ! -f "$tree/.unpacked" ]; then
        rm -rf "$tree"
        mkdir -p "$src"
        (cd "$src" && apt-get source -qq --download-only "$pkg=$ver" >/dev/null 2>&1) || true
        dsc="$src/${pkg}_${ver#*:}.dsc"
        [ -f "$dsc" ] || { log "could not download the source of $pkg $ver"; return 1; }
        sums=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" | awk 'NF==3 {print $1, $3}')
        orig=$(echo "$sums" | awk '$2 ~ /\.orig\.tar\.[a-z0-9]*$/ {print $2}' | head -n 1)
        debian=$(echo "$sums" | awk '$2 ~ /\.debian\.tar\.[a-z0-9]*$/ {print $2}' | head -n 1)
        [ -n "$orig" ] || { log "no upstream tarball named in $dsc"; return 1; }
        for f in $orig $debian; do
            [ -f "$src/$f" ] || { log "could not download $f"; return 1; }
            want=$(echo "$sums" | awk -v f="$f" '$2==f {print $1}')
            have=$(sha256sum "$src/$f" | awk '{print $1}')
            [ "$want" = "$have" ] || { log "checksum mismatch for $f"; return 1; }
        done
        mkdir -p "$tree"
        tar -xf "$src/$orig" -C "$tree" --strip-components=1 || return 1
        if [ -n "$debian" ]; then
            tar -xf "$src/$debian" -C "$tree" || return 1
            if [ -f "$tree/debian/patches/series" ]; then
                sed -e 's/#.*//' "$tree/debian/patches/series" | while read -r p opt; do
                    [ -n "$p" ] || continue
                    (cd "$tree" && patch -s ${opt:--p1} <"debian/patches/$p") || exit 1
                done || { log "a patch of $pkg $ver does not apply"; return 1; }
            fi
        fi
        touch "$tree/.unpacked"
    fi
    echo "$tree"
}
