#!/bin/sh
# Runs a command inside a small emulated x86-64 machine that shares this
# machine's whole file system, and returns its exit code.
#
# Why: Wine runs our 32-bit programs through 32-bit Linux processes, and some
# virtual machines run a kernel that cannot execute those ("Exec format
# error"). The emulated machine boots the distribution's own kernel, which
# can, over this machine's root file system shared read-write; the command
# sees the same files, tools and environment, only slower (every instruction
# is emulated). The runners (wine-run.sh, run-tests.sh, run-demo.sh,
# run-bench.sh) call this themselves when they need it: see vm.sh.
#
# usage: vm-run.sh <command> [args...]
# Runs in the current folder with the current exported environment. Needs
# qemu-system-x86, linux-image-amd64 and busybox-static (tools/setup.sh
# installs them on such a machine).
set -e
here=$(cd "$(dirname "$0")" && pwd)

kernel=$(ls -1 /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
[ -n "$kernel" ] || { echo "vm-run: no kernel in /boot (install linux-image-amd64)" >&2; exit 127; }
kver=${kernel#/boot/vmlinuz-}
command -v qemu-system-x86_64 >/dev/null || { echo "vm-run: qemu-system-x86_64 is missing" >&2; exit 127; }

# The initial file system: busybox, the drivers of the shared file system
# and our init. Made once per kernel and recipe, kept in the machine's cache
# of third-party builds (the default of lib/cache.sh, spelt out here since
# the SDK ships this script without it).
if [ -n "$GAMERUNTIME_CACHE" ]; then
    cache="$GAMERUNTIME_CACHE/vm"
elif [ -n "$XDG_CACHE_HOME" ]; then
    cache="$XDG_CACHE_HOME/game-runtime/vm"
else
    cache="${HOME:-/tmp}/.cache/game-runtime/vm"
fi
initrd="$cache/initrd-$kver-$(cksum < "$here/vm/init" | cut -d' ' -f1).gz"
if [ ! -f "$initrd" ]; then
    mkdir -p "$cache"
    tmp=$(mktemp -d)
    mkdir -p "$tmp/bin" "$tmp/modules"
    cp /bin/busybox "$tmp/bin/busybox"
    cp "$here/vm/init" "$tmp/init"
    chmod +x "$tmp/init"
    : > "$tmp/modules.list"
    # In load order: each module after the ones it needs.
    for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
             9pnet 9pnet_virtio netfs fscache 9p; do
        f=$(find "/lib/modules/$kver/kernel" -name "$m.ko" | head -n 1)
        # Built into this kernel: nothing to load.
        [ -n "$f" ] || continue
        cp "$f" "$tmp/modules/"
        echo "$m.ko" >> "$tmp/modules.list"
    done
    (cd "$tmp" && find . | cpio -o -H newc 2>/dev/null | gzip > "$initrd.new")
    mv "$initrd.new" "$initrd"
    rm -rf "$tmp"
fi

# The job: the command with its folder and environment, written where both
# machines see it. /tmp is this machine's, as everything else: only the
# folders of sockets are the guest's own, since a socket cannot live on the
# shared file system and the guest's servers must not meet this machine's:
# the X sockets, and Wine's server folder, which Wine makes under $TMPDIR
# (so temporary files of the job go to the guest's memory too).
jobdir=$(mktemp -d "$cache/job.XXXXXX")
trap 'rm -rf "$jobdir"' EXIT INT TERM
mkdir -p /tmp/.X11-unix 2>/dev/null || true
{
    echo 'mount -t tmpfs tmpfs /run; mkdir -p -m 1777 /run/tmp; mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix'
    echo 'mkdir -p /dev/shm /dev/pts; mount -t tmpfs tmpfs /dev/shm; mount -t devpts devpts /dev/pts'
    echo 'hostname testvm; ip link set lo up 2>/dev/null || /bin/busybox ifconfig lo 127.0.0.1 up'
    export -p | grep -v -E '^export (PWD|OLDPWD|SHLVL|_|DISPLAY|XAUTHORITY|TMPDIR)='
    echo 'export TEST_VM=1 TMPDIR=/run/tmp'
    printf 'cd %s\n' "$(printf '%s' "$PWD" | sed "s/'/'\\\\''/g; s/^/'/; s/\$/'/")"
    printf 'echo "@@vm-begin@@"\n'
    # Through a pipe, as on the host: the console is a terminal, and Wine
    # would paint its output onto it with cursor controls.
    printf '{ ('
    for a in "$@"; do printf " '%s'" "$(printf '%s' "$a" | sed "s/'/'\\\\''/g")"; done
    printf ' ) </dev/null; echo $? >/run/vm-rc; } 2>&1 | cat\n'
    printf 'echo "@@vm-exit $(cat /run/vm-rc)@@"\n'
    printf 'sync; /bin/busybox poweroff -f\n'
} > "$jobdir/job.sh"

cpus=$(nproc 2>/dev/null || echo 2)
[ "$cpus" -gt 4 ] && cpus=4
qemu-system-x86_64 -nodefaults -no-reboot -display none -serial stdio -monitor none \
    -machine pc -accel tcg,thread=multi -cpu qemu64 -smp "$cpus" -m 4096 \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 quiet loglevel=0 panic=-1 rdinit=/init vmjob=$jobdir/job.sh" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=passthrough,multidevs=remap,id=hostroot \
    2>"$jobdir/qemu.err" </dev/null | {
        # Line by line as it comes (awk would wait for whole blocks): the
        # command's output lies between the two marks; the console's own
        # lines (firmware, kernel) are kept in a file for failures.
        on=""
        cr=$(printf '\r')
        while IFS= read -r line; do
            line=${line%"$cr"}
            printf '%s\n' "$line" >> "$jobdir/console"
            case "$line" in
                "@@vm-begin@@") on=1 ;;
                "@@vm-exit "*"@@") line=${line#@@vm-exit }; echo "${line%@@}" > "$jobdir/rc"; on="" ;;
                *) [ -n "$on" ] && printf '%s\n' "$line" ;;
            esac
        done
    }
if [ ! -s "$jobdir/rc" ]; then
    echo "vm-run: the emulated machine ended without finishing the command" >&2
    grep -v '9p: Multiple devices' "$jobdir/qemu.err" >&2 || true
    tail -n 20 "$jobdir/console" >&2
    exit 125
fi
exit "$(cat "$jobdir/rc")"
