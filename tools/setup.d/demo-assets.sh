#!/bin/sh
# The demo game's sound content is made at build time by
# tools/make-demo-assets.py: it needs Python 3 and oggenc (vorbis-tools).
set -e
need=""
command -v python3 >/dev/null 2>&1 || need="$need python3"
command -v oggenc >/dev/null 2>&1 || need="$need vorbis-tools"
[ -n "$need" ] || exit 0
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
echo "demo-assets: installing$need"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null
