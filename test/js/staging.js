'use strict';

// Shell steps that the end-to-end tests run inside a private mount namespace
// to stage files at the kernel's own paths, on a tmpfs, so that nothing is
// written to the machine. Each step exits 78 when the kernel refuses a mount.

// Covers the DMI directories with a tmpfs: only they where the kernel has
// them; on a machine without DMI, /sys/devices/virtual and /sys/class, with
// the directories made as the kernel lays them out (class/dmi/id a link to
// devices/virtual/dmi/id). Leaves $v and $c naming the two.
const coverDmi = `
v=/sys/devices/virtual/dmi/id
c=/sys/class/dmi/id
if [ -d "$v" ]; then
  mount -t tmpfs corvit-dmi "$v" || exit 78
  if [ -d "$c" ] && [ ! "$c" -ef "$v" ]; then mount -t tmpfs corvit-dmi "$c" || exit 78; fi
else
  mount -t tmpfs corvit-dmi /sys/devices/virtual || exit 78
  mount -t tmpfs corvit-dmi /sys/class || exit 78
  mkdir -p "$v" /sys/class/dmi && ln -s ../../devices/virtual/dmi/id "$c" || exit 78
fi
`;

// Covers /dev with a tmpfs holding the usual character devices, bound from
// the real ones (kept in sight at /mnt), and an empty file for each name in
// $CORVIT_DEVICES, such as a guest device of confidential computing.
const coverDev = `
[ -d /mnt ] || exit 78
# recursive: in a user namespace the mounts below /dev are locked to it
mount --rbind /dev /mnt || exit 78
mount -t tmpfs -o mode=0755 corvit-dev /dev || exit 78
for n in null zero full random urandom; do
  touch "/dev/$n" && mount --bind "/mnt/$n" "/dev/$n" || exit 78
done
ln -s /proc/self/fd /dev/fd
for n in $CORVIT_DEVICES; do touch "/dev/$n" || exit 78; done
`;

module.exports = { coverDmi, coverDev };
