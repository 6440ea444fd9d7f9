# What the real-machine builds (test/real/qemu/build.sh for x86-64 and
# test/real/arm64/build.sh) share: the kernel they keep and the guest root
# they pack. Sourced; the builds define log().
#
# keep_kernel ROOT LABEL DIRS LIST_HASH KDIR: from a Debian kernel package
# unpacked in ROOT, keeps in KDIR its vmlinuz and the modules under DIRS
# (folders or .ko files below kernel/) with every module they depend on, by
# the modules.dep that busybox depmod writes (the package ships none), and
# the lists that modprobe reads. KDIR/package holds LABEL, KDIR/kversion the
# kernel's version and KDIR/module-list LIST_HASH; KDIR is replaced whole.
keep_kernel() {
  local root=$1 label=$2 dirs=$3 list_hash=$4 kdir=$5
  local new=$kdir.new kver mt seeds modules
  kver=$(basename "$root"/lib/modules/*)
  mt=$root/lib/modules/$kver
  /bin/busybox depmod -b "$root" "$kver"
  seeds=$(cd "$mt" && for d in $dirs; do
    if [ -d "kernel/$d" ]; then find "kernel/$d" -name '*.ko'; elif [ -f "kernel/$d" ]; then echo "kernel/$d"; fi
  done)
  # the seeds and everything they depend on, by modules.dep
  modules=$(awk -v seeds="$seeds" '
    BEGIN { n = split(seeds, s, "\n"); for (i = 1; i <= n; i++) if (s[i] != "") want[s[i]] = 1 }
    { sub(":", "", $1); dep[$1] = $0 }
    END {
      do { changed = 0
        for (m in want) { k = split(dep[m], d, " "); for (j = 2; j <= k; j++) if (!(d[j] in want)) { want[d[j]] = 1; changed = 1 } }
      } while (changed)
      for (m in want) print m
    }' "$mt/modules.dep" | sort)
  rm -rf "$new" && mkdir -p "$new/modules/$kver"
  cp "$mt"/modules.builtin "$mt"/modules.builtin.modinfo "$mt"/modules.order "$new/modules/$kver/"
  (cd "$mt" && echo "$modules" | cpio -pdm --quiet "$new/modules/$kver")
  cp "$root/boot/vmlinuz-$kver" "$new/vmlinuz"
  echo "$label" >"$new/package"
  echo "$kver" >"$new/kversion"
  echo "$list_hash" >"$new/module-list"
  rm -rf "$kdir" && mv "$new" "$kdir"
  log "kept $(echo "$modules" | wc -l) modules of $label ($(du -sh "$kdir" | cut -f1))"
}

# guest_skeleton ROOT: the folders of a Debian root with merged /usr, and /
# open to uid 65534, which must traverse it.
guest_skeleton() {
  local root=$1
  chmod 755 "$root"
  mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib,usr/lib64,etc,proc,sys,dev,tmp,run,root,var}
  ln -s usr/bin "$root/bin"; ln -s usr/sbin "$root/sbin"; ln -s usr/lib "$root/lib"; ln -s usr/lib64 "$root/lib64"
  ln -s ../run "$root/var/run"
}

# guest_system ROOT GUEST KDIR KVER: what every guest holds beside its
# binaries and the package: busybox's applets as links (their list read from
# this machine's /bin/busybox, the same Debian build on either architecture),
# the guest's init and probe from GUEST, the users root and nobody, a host
# name, os-release, the kept modules with their modules.dep, /dev/console and
# /dev/null.
guest_system() {
  local root=$1 guest=$2 kdir=$3 kver=$4 a
  for a in $(/bin/busybox --list); do
    [ -e "$root/usr/bin/$a" ] || [ -e "$root/usr/sbin/$a" ] || ln -s busybox "$root/usr/bin/$a"
  done
  mkdir -p "$root/guest"
  cp "$guest/init" "$root/init"
  cp "$guest/probe.js" "$root/guest/"
  chmod 755 "$root/init"
  printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n' >"$root/etc/passwd"
  printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
  echo localhost >"$root/etc/hostname"
  cp /usr/lib/os-release "$root/usr/lib/os-release"
  ln -s ../usr/lib/os-release "$root/etc/os-release"
  mkdir -p "$root/lib/modules"
  cp -a "$kdir/modules/$kver" "$root/lib/modules/"
  /bin/busybox depmod -b "$root" "$kver"
  mknod -m 600 "$root/dev/console" c 5 1
  mknod -m 666 "$root/dev/null" c 1 3
}

# pack_initramfs ROOT INITRD: ROOT as an uncompressed newc archive in a fixed
# order, written whole or not at all.
pack_initramfs() {
  local root=$1 initrd=$2
  (cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet --reproducible) >"$initrd.tmp"
  mv "$initrd.tmp" "$initrd"
}
