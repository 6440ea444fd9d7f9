# Sourced by the real-machine builds (test/real/qemu/build.sh and
# test/real/arm64/build.sh), which define log().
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
