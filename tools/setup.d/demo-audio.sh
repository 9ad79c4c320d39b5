#!/bin/sh
# The demo game's real game audio: the music and effects of Debian's
# frozen-bubble-data package (the data of a casual 2D game; GPL-2, credited
# in the README). The package is downloaded, never installed: apt checks the
# .deb against the archive's signed index, and only its sound folder and its
# copyright file are kept.
#
# Result, once per machine in its cache of third-party builds (lib/cache.sh),
# linked from the checkout as build-deps/frozen-bubble-data (git ignores
# build-deps):
#   frozen-bubble-data/music/      the game's Ogg Vorbis songs, as shipped
#   frozen-bubble-data/sounds/     its effects, decoded to 16-bit PCM WAV by
#                                  oggdec (vorbis-tools, which demo-assets.sh
#                                  installs)
#   frozen-bubble-data/copyright   the package's copyright file
#   frozen-bubble-data/.stamp      "<version> recipe <n>"
#
# The demo's build (tools/make-demo-assets.py) takes this content when the
# stamp is there and its own generated content otherwise. A package that
# cannot be had is reported once and not asked for again until apt offers
# another version (or the marker named in the message is removed): nothing
# else fails. Idempotent: with the stamp of apt's version in place the step
# only checks and returns.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../lib/cache.sh"
deps=$(cache_root)
pkg=frozen-bubble-data
out="$deps/$pkg"
stamp="$out/.stamp"
missing="$deps/.$pkg-missing"
recipe=1                 # bump when the steps below change
snd=usr/share/games/frozen-bubble/snd
copyright=usr/share/doc/$pkg/copyright

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

log() { echo "demo-audio: $*" >&2; }

# However the step ends, the checkout's link follows the cache: to the
# content when there is some, none otherwise.
work=""
finish() {
    [ -z "$work" ] || rm -rf "$work"
    if [ -f "$stamp" ]; then
        cache_link "$out" "$root/build-deps/$pkg"
    else
        rm -rf "$root/build-deps/$pkg"
    fi
}
trap finish EXIT
# Said once: the marker keeps later runs quiet for this version.
unavailable() {
    mkdir -p "$deps"
    echo "$ver" >"$missing"
    if [ -f "$stamp" ]; then
        keeps="the demo keeps $pkg $(cut -d' ' -f1 "$stamp")"
    else
        keeps="the demo plays its generated content"
    fi
    log "$* - $keeps (remove $missing to try again)"
    exit 0
}

candidate() {
    apt-cache show --no-all-versions "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1
}

# Asking apt costs seconds, so it is asked only when its package lists have
# changed since this step last looked.
lists_newer() {
    [ -n "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -newer "$1" 2>/dev/null | head -n 1)" ]
}
have=""
[ -f "$stamp" ] && [ -d "$out/music" ] && [ -d "$out/sounds" ] && have=1
if [ -n "$have" ] && [ "$(cut -d' ' -f2- "$stamp")" = "recipe $recipe" ] && ! lists_newer "$stamp"; then
    exit 0
fi
if [ -z "$have" ] && [ -f "$missing" ] && ! lists_newer "$missing"; then
    exit 0
fi
ver=$(candidate)
if [ -n "$have" ]; then
    # Content in place: kept while apt offers the same version, or none at all.
    if [ -z "$ver" ] || [ "$(cat "$stamp")" = "$ver recipe $recipe" ]; then
        touch "$stamp"
        exit 0
    fi
fi
if [ -z "$ver" ] && [ ! -f "$missing" ]; then
    # apt's package lists may never have been read on this machine.
    $SUDO apt-get update -qq >/dev/null 2>&1 || true
    ver=$(candidate)
fi
[ -n "$ver" ] || ver=unknown
if [ -f "$missing" ] && [ "$(cat "$missing")" = "$ver" ]; then
    touch "$missing"
    exit 0
fi
[ "$ver" != unknown ] || unavailable "apt knows no package $pkg"
command -v oggdec >/dev/null 2>&1 || unavailable "oggdec (vorbis-tools) is not installed"

mkdir -p "$deps"
work=$(mktemp -d "$deps/.$pkg.XXXXXX")
log "fetching $pkg $ver"
# apt-get download verifies the file's checksum against the signed index.
if ! (cd "$work" && apt-get download -qq "$pkg=$ver" >"$work/download.log" 2>&1); then
    unavailable "could not download $pkg $ver ($(grep -m 1 '^E:' "$work/download.log" || echo 'see apt'))"
fi
deb=$(ls "$work"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] && [ "$(dpkg-deb -f "$deb" Package)" = "$pkg" ] || unavailable "apt gave no $pkg package"
dpkg-deb -x "$deb" "$work/tree" || unavailable "could not unpack $deb"
rm -f "$deb"
[ -d "$work/tree/$snd" ] && [ -f "$work/tree/$copyright" ] || unavailable "$pkg $ver has no $snd"

# The songs are the long files (the game's music is named *zik*); every other
# Ogg file is an effect, decoded once here so that the game loads it as a
# plain sample.
new="$work/content"
mkdir -p "$new/music" "$new/sounds"
for f in "$work/tree/$snd"/*.ogg; do
    name=$(basename "$f" .ogg)
    case $name in
        *zik*) cp "$f" "$new/music/" ;;
        *) oggdec -Q -o "$new/sounds/$name.wav" "$f" || unavailable "oggdec could not decode $name.ogg" ;;
    esac
done
cp "$work/tree/$copyright" "$new/copyright"
[ -n "$(ls "$new/music")" ] || unavailable "$pkg $ver holds no music"
echo "$ver recipe $recipe" >"$new/.stamp"
rm -rf "$out"
mv "$new" "$out"
rm -f "$missing"
log "$pkg $ver: $(ls "$out/music" | wc -l) songs and $(ls "$out/sounds" | wc -l) effects in $out ($(du -sh "$out" | cut -f1))"
