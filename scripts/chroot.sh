# Shared by scripts/package --check and scripts/check-fresh: a fresh Debian 12
# tree to run things in, made from a kept tarball and removed again however
# the run ends. Sourced after common.sh, not run. Root only.

CHROOT_SUITE=bookworm
CHROOT_MIRROR=http://deb.debian.org/debian

# chroot_tarball FILE [PACKAGES]: a minimal base system (debootstrap
# --variant=minbase, with the comma-separated PACKAGES added) as FILE, made
# once; a rerun unpacks it in seconds instead of minutes.
chroot_tarball() {
    local tarball="$1" include="${2:-}"
    local stamp="$CHROOT_SUITE minbase $include"
    if [ -e "$tarball" ] && [ "$(cat "$tarball.stamp" 2>/dev/null)" = "$stamp" ]; then
        return 0
    fi
    install_missing "${CHROOT_PACKAGES[@]}"
    echo "Making a Debian $CHROOT_SUITE base system with debootstrap (a few minutes, once)"
    local tree="$tarball.tree"
    rm -rf --one-file-system "$tree" "$tarball" "$tarball.stamp"
    mkdir -p "$(dirname "$tarball")"
    debootstrap --variant=minbase ${include:+--include="$include"} "$CHROOT_SUITE" "$tree" "$CHROOT_MIRROR"
    tar -C "$tree" --numeric-owner -czf "$tarball.tmp" .
    rm -rf --one-file-system "$tree"
    mv "$tarball.tmp" "$tarball"
    echo "$stamp" >"$tarball.stamp"
}

CHROOT_MOUNTS=(proc dev dev/pts dev/shm var/cache/apt/archives)

# chroot_enter TARBALL WORK APT_CACHE: unpacks the base system into WORK (which
# must not exist) and mounts /proc, /dev and a package cache kept between runs.
# Call chroot_cleanup WORK from an EXIT trap.
chroot_enter() {
    local tarball="$1" work="$2" cache="$3"
    echo "Unpacking the base system into $work"
    mkdir -p "$work" "$cache"
    tar -C "$work" --numeric-owner -xzf "$tarball"
    mount -t proc proc "$work/proc"
    mount --bind /dev "$work/dev"
    # Private, or the mounts below would show up in the host's /dev too.
    mount --make-private "$work/dev"
    # Their own pseudo-terminals and shared memory, not the host's.
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$work/dev/pts"
    mount -t tmpfs shm "$work/dev/shm"
    mount --bind "$cache" "$work/var/cache/apt/archives"
    cp /etc/resolv.conf "$work/etc/resolv.conf"
    # debootstrap writes no hosts file; every installed Debian has one, and
    # programs that reach a local service by "localhost" need it.
    if [ ! -e "$work/etc/hosts" ]; then
        printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$work/etc/hosts"
    fi
}

# chroot_cleanup WORK: ends what still runs inside, unmounts and deletes WORK.
chroot_cleanup() {
    local work="$1" pid m i
    [ -d "$work" ] || return 0
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$work" ] && kill -9 "$pid" 2>/dev/null
    done
    for ((i = ${#CHROOT_MOUNTS[@]} - 1; i >= 0; i--)); do
        m="$work/${CHROOT_MOUNTS[$i]}"
        if mountpoint -q "$m" 2>/dev/null; then
            # A mount still busy must not stop the rest of the clean-up.
            umount "$m" || umount -l "$m" || true
        fi
    done
    # Nothing may be mounted below the tree when it is deleted: /dev is the host's.
    if ! findmnt -rno TARGET | grep -q "^$work/"; then
        rm -rf --one-file-system "$work"
    else
        echo "warning: $work still has mounts; not deleted" >&2
        return 1
    fi
}
