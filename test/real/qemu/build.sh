#!/usr/bin/env bash
# Prepares what the real-machine tests boot under QEMU: a Debian kernel with
# the few modules the guests need, and an initramfs with busybox, node and
# the libraries it loads, systemd-detect-virt, dmidecode, this package and
# the guest scripts.
#
#   build.sh            build the initramfs from the cached kernel (fetches nothing)
#   build.sh --fetch    first fetch the kernel and dmidecode when they are not cached
#
# The cache is $CORVIT_CACHE/qemu-x86 (scripts/ci-cache.sh). The kernel is the
# package that linux-image-amd64 depends on, fetched with apt-get download
# and unpacked with dpkg -x; only vmlinuz and the modules listed below (with
# what they depend on) are kept. The initramfs is rebuilt only when one of
# its inputs changes (their hashes are in initramfs.inputs).
# Exit status: 0 ready, 3 the kernel or dmidecode is not cached (run with
# --fetch), 1 any other failure.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../../.." && pwd)
source "$REPO/scripts/ci-cache.sh"
source "$REPO/test/real/guest.sh"
CACHE=$CORVIT_CACHE/qemu-x86
NODE=${GUEST_NODE:-/usr/bin/node}
FETCH=no
[ "${1:-}" = --fetch ] && FETCH=yes
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9   # one build at a time per cache

log() { echo "build.sh: $*" >&2; }

for tool in qemu-system-x86_64 cpio dpkg; do
  command -v "$tool" >/dev/null || { log "$tool is not installed"; exit 3; }
done
if ! [ -x /bin/busybox ] || ! grep -qx depmod <<<"$(/bin/busybox --list)"; then
  log "busybox-static is not installed (/bin/busybox without the depmod applet)"; exit 3
fi

# The drivers a PC's devices ask for: disks, CD-ROM, virtio, the NICs QEMU
# emulates, firmware (fw_cfg), ACPI, hwmon, thermal, SMBus, the bochs display.
MODULE_DIRS="arch/x86 drivers/ata drivers/scsi/scsi_mod.ko drivers/scsi/sd_mod.ko drivers/scsi/sr_mod.ko
drivers/scsi/sg.ko drivers/cdrom drivers/block/virtio_blk.ko drivers/virtio drivers/firmware drivers/hwmon
drivers/thermal drivers/acpi drivers/char/hw_random drivers/i2c drivers/platform/x86 drivers/mfd
drivers/gpu/drm/tiny drivers/net/ethernet/intel/e1000 drivers/net/ethernet/intel/e1000e
drivers/net/virtio_net.ko drivers/net/net_failover.ko"
LIST_HASH=$(echo "$MODULE_DIRS" | sha256sum | cut -c1-16)

# --- kernel -----------------------------------------------------------------
KDIR=$CACHE/kernel
if ! [ -f "$KDIR/vmlinuz" ] || [ "$(cat "$KDIR/module-list" 2>/dev/null)" != "$LIST_HASH" ]; then
  if [ $FETCH = no ]; then log "no kernel in $KDIR: run test/real/qemu/build.sh --fetch"; exit 3; fi
  KPKG=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  if [ -z "$KPKG" ]; then
    apt-get update -qq
    KPKG=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  fi
  [ -n "$KPKG" ] || { log "cannot tell which kernel linux-image-amd64 depends on"; exit 1; }
  log "fetching $KPKG"
  TMP=$CACHE/kernel.tmp
  rm -rf "$TMP" && mkdir -p "$TMP"
  (cd "$TMP" && apt-get download "$KPKG" 2>&1 | grep -v 'Download is performed unsandboxed' >&2 || true)
  ls "$TMP"/*.deb >/dev/null 2>&1 || { log "apt-get download $KPKG failed"; exit 1; }
  dpkg -x "$TMP"/*.deb "$TMP/root"
  keep_kernel "$TMP/root" "$KPKG" "$MODULE_DIRS" "$LIST_HASH" "$KDIR"
  rm -rf "$TMP"
fi
KVER=$(cat "$KDIR/kversion")

# --- dmidecode (unpacked into the cache, not installed on this machine) -------
DMIDECODE=$CACHE/dmidecode/usr/sbin/dmidecode
if ! [ -x "$DMIDECODE" ]; then
  if [ $FETCH = no ]; then log "no dmidecode in $CACHE: run test/real/qemu/build.sh --fetch"; exit 3; fi
  log "fetching dmidecode"
  rm -rf "$CACHE/dmidecode" "$CACHE/dl" && mkdir -p "$CACHE/dl"
  (cd "$CACHE/dl" && apt-get download dmidecode 2>&1 | grep -v 'Download is performed unsandboxed' >&2 || true)
  dpkg -x "$CACHE"/dl/dmidecode_*.deb "$CACHE/dmidecode"
  rm -rf "$CACHE/dl"
fi

# --- the initramfs, when an input changed ---------------------------------------
[ -f "$REPO/build/Release/Corvit.node" ] || { log "the module is not built (npm install)"; exit 1; }
PACKAGE_FILES="package.json index.js missing-module.js catalogue.json bin/corvit.js build/Release/Corvit.node"
BINARIES="$NODE /usr/bin/systemd-detect-virt $DMIDECODE"
libs_of() { ldd "$1" 2>/dev/null | awk '/=> \// {print $3} /^\t\/lib/ {print $1}'; }
LIBS=$(for b in $BINARIES "$REPO/build/Release/Corvit.node"; do libs_of "$b"; done | sort -u)
INITRD=$CACHE/initramfs.cpio
INPUTS=$(
  echo "kernel $(cat "$KDIR/package") $KVER $(cat "$KDIR/module-list")"
  (cd "$REPO" && sha256sum $PACKAGE_FILES)
  (cd "$HERE/guest" && sha256sum ./*)
  (cd "$HERE" && sha256sum build.sh ../guest.sh)
  sha256sum /bin/busybox $BINARIES $LIBS
)
if [ -f "$INITRD" ] && [ "$INPUTS" = "$(cat "$CACHE/initramfs.inputs" 2>/dev/null)" ]; then
  exit 0
fi

log "building the initramfs"
ROOT=$(mktemp -d "$CACHE/rootfs.XXXXXX")
trap 'rm -rf "$ROOT" "$INITRD.tmp"' EXIT
guest_skeleton "$ROOT"
cp /bin/busybox "$ROOT/usr/bin/busybox"
cp "$NODE" "$ROOT/usr/bin/node"
cp /usr/bin/systemd-detect-virt "$ROOT/usr/bin/"
cp "$DMIDECODE" "$ROOT/usr/sbin/dmidecode"
for l in $LIBS; do mkdir -p "$ROOT$(dirname "$l")" && cp -L "$l" "$ROOT$l"; done
mkdir -p "$ROOT/corvit"
(cd "$REPO" && cp --parents $PACKAGE_FILES "$ROOT/corvit/")
guest_system "$ROOT" "$HERE/guest" "$KDIR" "$KVER"
pack_initramfs "$ROOT" "$INITRD"
echo "$INPUTS" >"$CACHE/initramfs.inputs"
log "built $INITRD ($(du -h "$INITRD" | cut -f1))"
