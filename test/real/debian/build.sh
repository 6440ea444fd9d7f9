#!/usr/bin/env bash
# Prepares the Debian guests of the real-machine tests (real_debian_guests.test.js):
#
# - root.img: a Debian root made with debootstrap and apt-get from Debian's
#   archive (systemd, Podman with crun, Docker, containerd, Node.js, Debian's
#   kernel) as an ext4 disk that QEMU boots with systemd as PID 1 on the
#   unified cgroup hierarchy, with the kernel and initrd beside it; at boot
#   corvit-check.service runs the payload's check.sh;
# - payload.img: an ext4 disk with check.sh, the probe, this package and
#   image.tar, the container image that Podman and Docker run in the guest:
#   Node.js with its libraries, systemd-detect-virt, busybox, this package,
#   the probe and the init that a VM booted from the image starts;
# - boot.cpio: an initramfs that only loads the drivers of a virtio disk
#   with ext4 and starts the disk's /guest/init, as a microVM's kernel with
#   those drivers built in would, for the VMs booted from a container's
#   exported root.
#
#   build.sh                  build what changed (fetches nothing)
#   build.sh --fetch          first build the root when it is not cached
#                             (about 2 minutes and 500 MB of packages)
#   build.sh export TAR DISK  an exported container root (a tar, trailing
#                             zeros allowed) as the ext4 disk image DISK
#
# The cache is $CORVIT_CACHE/debian-guest (scripts/ci-cache.sh); the root's
# folder is named by the hash of what makes it, so a change makes a new one
# and the old one is removed. Needs root (debootstrap, chroot, ownership).
# Exit status: 0 ready, 3 something is not installed or not cached (the
# message says which), 1 any other failure.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../../.." && pwd)
source "$REPO/scripts/ci-cache.sh"
CACHE=$CORVIT_CACHE/debian-guest
FETCH=no
log() { echo "build.sh: $*" >&2; }
[ "$(id -u)" = 0 ] || { log "needs root (debootstrap, chroot, file ownership)"; exit 3; }
for tool in qemu-system-x86_64:qemu-system-x86 debootstrap:debootstrap mkfs.ext4:e2fsprogs cpio:cpio unshare:util-linux; do
  command -v "${tool%%:*}" >/dev/null || { log "${tool%%:*} is not installed (Debian package ${tool#*:})"; exit 3; }
done
[ -x /bin/busybox ] || { log "/bin/busybox is missing (Debian package busybox-static)"; exit 3; }

# ext4_image DIR IMAGE: DIR as an ext4 file system image, with room to spare
ext4_image() {
  local mb
  mb=$(( $(du -sm "$1" | cut -f1) * 5 / 4 + 64 ))
  rm -f "$2.tmp"
  mkfs.ext4 -q -F -E root_owner=0:0 -d "$1" "$2.tmp" "${3:-${mb}M}" && mv "$2.tmp" "$2"
}

if [ "${1:-}" = export ]; then
  tar=${2:?usage: build.sh export TAR DISK} disk=${3:?usage: build.sh export TAR DISK}
  dir=$(mktemp -d "${disk}.root.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
  tar -C "$dir" --numeric-owner -xf "$tar"
  ext4_image "$dir" "$disk"
  exit 0
fi
[ "${1:-}" = --fetch ] && FETCH=yes
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9   # one build at a time per cache
WORK=$(mktemp -d "$CACHE/work.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# --- the root -----------------------------------------------------------------
SUITE=bookworm
# what boot.cpio loads: a virtio disk, and ext4 with the checksum it asks for
BOOT_MODULES="virtio_pci virtio_blk ext4 crc32c_generic"
PACKAGES=(systemd-sysv dbus dbus-user-session udev kmod linux-image-amd64 initramfs-tools
  podman crun conmon uidmap slirp4netns catatonit docker.io containerd apparmor nodejs dmidecode)
ROOT_HASH=$( (echo "$SUITE ${PACKAGES[*]}"; sed -n '/^# --- the root/,/^# --- boot.cpio/p' "$HERE/build.sh"; cat "$HERE/root-setup.sh" "$HERE/guest/corvit-check.service" "$HERE/guest/corvit-check") |
  sha256sum | cut -c1-16)
RDIR=$CACHE/root-$ROOT_HASH
if ! [ -f "$RDIR/.complete" ]; then
  if [ $FETCH = no ]; then log "the Debian guest's root is not in $CACHE: run test/real/debian/build.sh --fetch"; exit 3; fi
  rm -rf "$CACHE"/root-* "$CACHE/root"
  R=$WORK/root
  DEBS=$CORVIT_CACHE/debs
  mkdir -p "$DEBS/partial" "$RDIR"
  log "debootstrap $SUITE"
  debootstrap --variant=minbase --cache-dir="$DEBS" "$SUITE" "$R" "$CORVIT_DEBIAN_MIRROR" >"$RDIR/build.log" 2>&1 ||
    { tail -20 "$RDIR/build.log" >&2; exit 1; }
  # services are not started in the chroot
  printf '#!/bin/sh\nexit 101\n' >"$R/usr/sbin/policy-rc.d"; chmod 755 "$R/usr/sbin/policy-rc.d"
  mkdir -p "$R/guest-setup"
  cp "$HERE/root-setup.sh" "$HERE/guest/corvit-check.service" "$HERE/guest/corvit-check" "$R/guest-setup/"
  log "apt-get install ${PACKAGES[*]}"
  # in a private mount namespace: the machine's /proc, /sys and /dev, and
  # the package cache of the CI cache as apt's
  unshare -m --propagation private -- sh -c '
    R=$1 DEBS=$2; shift 2
    mount -t proc proc "$R/proc" && mount --rbind /sys "$R/sys" && mount --rbind /dev "$R/dev" &&
    mount -t tmpfs tmpfs "$R/tmp" && mount --bind "$DEBS" "$R/var/cache/apt/archives" &&
    chroot "$R" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c "
      apt-get update -q && apt-get install -y -q --no-install-recommends $* && sh /guest-setup/root-setup.sh"' \
    sh "$R" "$DEBS" "${PACKAGES[@]}" >>"$RDIR/build.log" 2>&1 || { tail -20 "$RDIR/build.log" >&2; exit 1; }
  rm -rf "$R/guest-setup" "$R/usr/sbin/policy-rc.d" "$R"/var/lib/apt/lists/*_Packages*
  KVER=$(basename "$R"/lib/modules/*)
  cp "$R/boot/vmlinuz-$KVER" "$RDIR/vmlinuz"
  cp "$R/boot/initrd.img-$KVER" "$RDIR/initrd.img"
  echo "$KVER" >"$RDIR/kversion"
  # the drivers boot.cpio loads, with what they depend on and their modules.dep
  M=$R/lib/modules/$KVER
  mkdir -p "$RDIR/boot-modules/$KVER"
  deps=$(awk -F': *' -v want="$BOOT_MODULES" '
    BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) name[w[i] ".ko"] = 1 }
    { f = $1; sub(/.*\//, "", f) } f in name { print $1; n = split($2, d, " "); for (i = 1; i <= n; i++) print d[i] }' \
    "$M/modules.dep" | sort -u)
  (cd "$M" && echo "$deps" | cpio -pdm --quiet "$RDIR/boot-modules/$KVER")
  grep -F -f <(echo "$deps" | sed 's/$/:/') "$M/modules.dep" >"$RDIR/boot-modules/$KVER/modules.dep"
  # the image's base: Node.js with its libraries and the modules Debian keeps
  # out of it (/usr/share/nodejs), systemd-detect-virt, setpriv, os-release
  B=$RDIR/base
  mkdir -p "$B"/usr/{bin,lib,lib64} "$B"/{etc,proc,sys,dev,tmp,run,root}
  ln -s usr/bin "$B/bin"; ln -s usr/sbin "$B/sbin"; ln -s usr/lib "$B/lib"; ln -s usr/lib64 "$B/lib64"
  chmod 1777 "$B/tmp"
  for f in /usr/bin/node /usr/bin/systemd-detect-virt /usr/bin/setpriv \
    $(chroot "$R" ldd /usr/bin/node /usr/bin/systemd-detect-virt /usr/bin/setpriv | awk '/=> \// {print $3} /^\t\/lib/ {print $1}' | sort -u); do
    mkdir -p "$B$(dirname "$f")"; cp -L "$R$f" "$B$f"
  done
  mkdir -p "$B/usr/share"; cp -a "$R/usr/share/nodejs" "$B/usr/share/"
  cp -L "$R/etc/os-release" "$B/etc/os-release"
  printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n' >"$B/etc/passwd"
  printf 'root:x:0:\nnogroup:x:65534:\n' >"$B/etc/group"
  log "root.img ($(du -sh "$R" | cut -f1))"
  ext4_image "$R" "$RDIR/root.img" 4G
  rm -rf "$R"
  touch "$RDIR/.complete"
  log "built the Debian guest's root in $RDIR"
fi
KVER=$(cat "$RDIR/kversion")

# inputs_changed NAME INPUTS: true when NAME is missing or was built from other inputs
inputs_changed() { ! [ -f "$CACHE/$1" ] || [ "$2" != "$(cat "$CACHE/$1.inputs" 2>/dev/null)" ]; }

# --- boot.cpio --------------------------------------------------------------------
INPUTS=$(echo "$ROOT_HASH"; sha256sum /bin/busybox "$HERE/boot/init")
if inputs_changed boot.cpio "$INPUTS"; then
  B=$WORK/boot
  mkdir -p "$B"/{bin,dev,proc,sys,newroot,lib/modules}
  cp /bin/busybox "$B/bin/"
  for a in $(/bin/busybox --list); do [ "$a" = busybox ] || ln -s busybox "$B/bin/$a"; done
  cp -a "$RDIR/boot-modules/$KVER" "$B/lib/modules/"
  cp "$HERE/boot/init" "$B/init"; chmod 755 "$B/init"
  echo "$BOOT_MODULES" >"$B/modules"
  (cd "$B" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet --reproducible) >"$CACHE/boot.cpio.tmp"
  mv "$CACHE/boot.cpio.tmp" "$CACHE/boot.cpio"
  echo "$INPUTS" >"$CACHE/boot.cpio.inputs"
fi

# --- payload.img: check.sh, the probe, the package and the image -----------------------
[ -f "$REPO/build/Release/Corvit.node" ] || { log "the module is not built (npm install)"; exit 1; }
PACKAGE_FILES="package.json index.js missing-module.js catalogue.json bin/corvit.js build/Release/Corvit.node"
PROBES="$REPO/test/real/runtimes/probe.js $REPO/test/real/runtimes/facts.js"
INPUTS=$(echo "$ROOT_HASH"; (cd "$REPO" && sha256sum $PACKAGE_FILES); sha256sum /bin/busybox $PROBES "$HERE/guest/check.sh" "$HERE/image/init")
if inputs_changed payload.img "$INPUTS"; then
  P=$WORK/payload
  mkdir -p "$P/image" "$P/disk/corvit" "$P/disk/guest"
  (cd "$REPO" && cp --parents $PACKAGE_FILES "$P/disk/corvit/")
  cp $PROBES "$P/disk/guest/"
  cp "$HERE/guest/check.sh" "$P/disk/"
  # the image: the base, busybox's applets, the package, the probe and the VM's init
  cp -a "$RDIR/base/." "$P/image/"; mkdir -p "$P/image/usr/sbin"
  cp /bin/busybox "$P/image/usr/bin/"
  for a in $(/bin/busybox --list); do [ -e "$P/image/usr/bin/$a" ] || ln -s busybox "$P/image/usr/bin/$a"; done
  cp -a "$P/disk/corvit" "$P/disk/guest" "$P/image/"
  cp "$HERE/image/init" "$P/image/guest/init"; chmod 755 "$P/image/guest/init"
  tar -C "$P/image" --numeric-owner --owner=0 --group=0 -cf "$P/disk/image.tar" .
  ext4_image "$P/disk" "$CACHE/payload.img"
  echo "$INPUTS" >"$CACHE/payload.img.inputs"
  log "built $CACHE/payload.img"
fi
# where the test finds them
ln -sfn "root-$ROOT_HASH" "$CACHE/root"
