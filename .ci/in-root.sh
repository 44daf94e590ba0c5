#!/usr/bin/env bash
# in-root.sh ROOT COMMAND: runs COMMAND with bash in ROOT's copy of the checkout
# (/src/lumenfold), as root with a clean environment, in a mount namespace of its
# own (nothing stays mounted when it ends) and a PID namespace (nothing it started
# outlives it). DISPLAY is passed on, for a window shown on this machine's X server.
set -euo pipefail
root=$1
command=$2
exec unshare --mount --pid --fork --kill-child --propagation private \
    sh -c 'root=$1; shift
           mount -t proc proc "$root/proc" &&
           mount --rbind /sys "$root/sys" &&
           mount --rbind /dev "$root/dev" &&
           mount -t tmpfs tmpfs "$root/dev/shm" &&
           mount -t tmpfs tmpfs "$root/tmp" &&
           exec chroot "$root" "$@"' in-root "$root" \
    env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 CI=true ${DISPLAY:+DISPLAY="$DISPLAY"} \
        bash -c 'cd /src/lumenfold && eval "$1"' readme-command "$command"
