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

module.exports = { coverDmi };
