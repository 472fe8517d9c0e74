#!/bin/sh
# Runs a system test program in a private mount namespace with empty tmpfs
# over /sys/devices/platform and /data/vendor, so the unmodified plug-in can
# use its fixed paths without touching the machine's own files.
# Usage: run_in_namespace.sh "<emulator command or empty>" <program> [args...]
emu="$1"
shift
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
    echo "SKIP: system tests need root and unshare(1) for a private mount namespace" >&2
    exit 77
fi
# A mount point must exist before the namespace can cover it.
[ -d /data/vendor ] || mkdir -p /data/vendor || { echo "SKIP: cannot create /data/vendor" >&2; exit 77; }
[ -d /sys/devices/platform ] || { echo "SKIP: no /sys/devices/platform to cover" >&2; exit 77; }
if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: mount namespaces are not available here" >&2
    exit 77
fi
exec unshare --mount --propagation private /bin/sh -c '
    mount -t tmpfs r274-sys /sys/devices/platform || exit 1
    mount -t tmpfs r274-data /data/vendor || exit 1
    exec "$@"' run_in_namespace.sh $emu "$@"
