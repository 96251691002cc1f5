# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 Kelvaro
# Shell functions for building and testing in fresh Debian chroots, as build daemons do: each
# chroot has its own /proc and its own /dev/pts instance (own terminal numbers), and every mount
# made here is undone on exit, also when a step fails. Sourced by scripts/distro-check and
# scripts/cross-check; bash, run as root.

chroot_mounts=()   # every mount point made, in order
chroot_dirs=()     # every chroot made, for removal

chroot_cleanup() {
    local i
    for ((i = ${#chroot_mounts[@]} - 1; i >= 0; i--)); do
        umount "${chroot_mounts[i]}" 2>/dev/null || umount -l "${chroot_mounts[i]}" 2>/dev/null || true
    done
    chroot_mounts=()
    if [ "${KELVARO_KEEP_CHROOTS:-0}" != 1 ]; then
        for dir in "${chroot_dirs[@]}"; do
            # Never into a mount that is somehow still there.
            if ! awk -v d="$dir" '$2 == d || index($2, d "/") == 1 { held = 1 } END { exit !held }' /proc/self/mounts; then
                rm -rf --one-file-system "$dir"
            fi
        done
    fi
}

chroot_mount() {  # chroot_mount TYPE SOURCE TARGET OPTIONS
    mkdir -p "$3"
    mount -t "$1" -o "$4" "$2" "$3"
    chroot_mounts+=("$3")
}

# A minimal system of RELEASE in DIR: a debootstrap once per run and release (kept as a tarball
# in KELVARO_CHROOT_CACHE when set), then unpacked afresh for every chroot.
chroot_make() {  # chroot_make RELEASE DIR [ARCH]
    local release=$1 dir=$2 arch=${3:-$(dpkg --print-architecture)}
    local cache=${KELVARO_CHROOT_CACHE:-/var/cache/kelvaro-chroots}
    local tarball=$cache/$release-$arch-minbase.tar
    mkdir -p "$cache"
    (
        flock 9
        if [ ! -s "$tarball" ]; then
            local fresh
            fresh=$(mktemp -d "$cache/debootstrap.XXXXXX")
            chmod 0755 "$fresh"
            debootstrap --variant=minbase --arch="$arch" "$release" "$fresh" "${KELVARO_MIRROR:-http://deb.debian.org/debian}" \
                >"$fresh.log" 2>&1 || { tail -n 30 "$fresh.log" >&2; rm -rf "$fresh"; exit 1; }
            tar -C "$fresh" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
            rm -rf "$fresh" "$fresh.log"
        fi
    ) 9>"$tarball.lock" || return 1
    mkdir -p "$dir"
    chroot_dirs+=("$dir")
    tar -C "$dir" -xf "$tarball"
    chmod 0755 "$dir"
    # Packages from the release's main archive alone, as a build daemon has them.
    printf 'APT::Install-Recommends "false";\nAPT::Install-Suggests "false";\nAcquire::Retries "3";\n' \
        >"$dir/etc/apt/apt.conf.d/90kelvaro"
    # Unstable's Release file is valid for a week only; a mirror that lags keeps an expired one.
    case $release in
        sid | unstable) echo 'Acquire::Check-Valid-Until "false";' >>"$dir/etc/apt/apt.conf.d/90kelvaro" ;;
    esac
    cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
    # Its root a mount point of its own, as in schroot: `unshare --mount` (the end-to-end tests)
    # makes / private, which fails where / is no mount point.
    mount --bind "$dir" "$dir"
    chroot_mounts+=("$dir")
    chroot_mount proc proc "$dir/proc" nosuid,nodev,noexec
    # What a device node is (a terminal or not) is read from sysfs, as in a build daemon's chroot.
    chroot_mount sysfs sysfs "$dir/sys" ro,nosuid,nodev,noexec
    chroot_mount devpts devpts "$dir/dev/pts" newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec
    # /dev/ptmx opens the instance mounted beside it; a link makes that plain for old tools too.
    rm -f "$dir/dev/ptmx"
    ln -s pts/ptmx "$dir/dev/ptmx"
    chroot_mount tmpfs tmpfs "$dir/dev/shm" mode=1777,nosuid,nodev
    chroot_mount tmpfs tmpfs "$dir/tmp" mode=1777,nosuid,nodev
}

# A command in the chroot as root, with a clean environment.
chroot_root() {  # chroot_root DIR COMMAND...
    local dir=$1
    shift
    chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive TERM=dumb "$@"
}

# A command in the chroot as the ordinary user `builder`, with a HOME that does not exist, as
# Debian's build daemons run builds.
chroot_user() {  # chroot_user DIR COMMAND...
    local dir=$1
    shift
    chroot "$dir" /usr/sbin/runuser -u builder -- /usr/bin/env -i PATH=/usr/bin:/bin \
        HOME=/nonexistent LC_ALL=C.UTF-8 TERM=dumb USER=builder LOGNAME=builder "$@"
}

chroot_add_user() {  # chroot_add_user DIR
    chroot_root "$1" useradd --no-create-home --home-dir /nonexistent --shell /bin/sh --uid 2000 builder
}

# apt in the chroot; its output goes to KELVARO_APT_LOG when set, and its end is shown on failure.
chroot_apt() {  # chroot_apt DIR apt-get ARGS...
    local dir=$1 log=${KELVARO_APT_LOG:-/dev/stdout}
    shift
    if [ "$log" = /dev/stdout ]; then
        chroot_root "$dir" "$@" -o Dpkg::Use-Pty=0 -q
    else
        echo "  $*" >>"$log"
        chroot_root "$dir" "$@" -o Dpkg::Use-Pty=0 -q >>"$log" 2>&1 || { tail -n 40 "$log" >&2; return 1; }
    fi
}

# A build chroot: RELEASE in DIR with the user `builder`, the commit's tree in /build/a (owned by
# builder), build-essential and the package's Build-Depends for HOST_ARCH (a cross-build's
# toolchain when it is not the chroot's own architecture), and EXTRA packages.
chroot_build_env() {  # chroot_build_env RELEASE DIR REPO COMMIT [HOST_ARCH [EXTRA...]]
    local release=$1 dir=$2 repo=$3 commit=$4 host=${5:-}
    shift 5 2>/dev/null || shift $#
    chroot_make "$release" "$dir"
    chroot_add_user "$dir"
    mkdir -p "$dir/build/a"
    git -C "$repo" archive --prefix=kelvaro-uego/ "$commit" | tar -C "$dir/build/a" -xf -
    chroot_root "$dir" chown -R builder:builder /build
    local native
    native=$(chroot_root "$dir" dpkg --print-architecture)
    local toolchain=(build-essential fakeroot)
    if [ -n "$host" ] && [ "$host" != "$native" ]; then
        chroot_root "$dir" dpkg --add-architecture "$host"
        toolchain+=("crossbuild-essential-$host")
    else
        host=$native
    fi
    chroot_apt "$dir" apt-get update
    chroot_apt "$dir" apt-get install -y "${toolchain[@]}" "$@"
    chroot_apt "$dir" apt-get build-dep -y -a "$host" /build/a/kelvaro-uego
}

# The test run's summary from a build log: the count, every test that failed, and every test
# that did not run with the reason it gave.
test_summary() {  # test_summary LOG
    # Under set -e and pipefail: a passing run has no failed lines for grep to find.
    { grep -E '^[0-9]+% tests passed' "$1" || true; } | tail -n 1 | sed 's/^/  /'
    { sed -n '/^The following tests FAILED:/,/^[^\t]/p' "$1" | grep -P '^\t' || true; } | sed 's/^\t/  failed: /'
    awk '/^[0-9]+: .*: Skipped$/ { id = $1; getline; sub(/^[0-9]+: /, ""); reason[id] = $0 }
         /^\t[0-9]+ - .*\(Skipped\)/ { n = $1 ":"; name = $3; print "  skipped: " name " (" (n in reason ? reason[n] : "no reason given") ")" }' "$1"
}
