# Run by build.sh inside the Debian guest's root, after apt-get: what a
# cloud VM's image would set, plus the unit that runs the checks at boot.
set -e
echo guest >/etc/hostname
printf '127.0.0.1 localhost\n127.0.1.1 guest\n' >/etc/hosts
: >/etc/resolv.conf
printf '/dev/vda / ext4 rw 0 0\n' >/etc/fstab
# timers and services that would only slow the boot; no login prompt
systemctl mask apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer e2scrub_reap.service \
  fstrim.timer podman-auto-update.timer podman-auto-update.service podman-restart.service systemd-pstore.service \
  getty@tty1.service serial-getty@ttyS0.service
# an ordinary user, with subordinate ids for rootless Podman and a systemd
# instance of its own from boot on (lingering), as a login would start it
useradd -m -u 1000 -s /bin/sh corvit
usermod --add-subuids 100000-165535 --add-subgids 100000-165535 corvit
mkdir -p /var/lib/systemd/linger && touch /var/lib/systemd/linger/corvit
install -m 644 /guest-setup/corvit-check.service /etc/systemd/system/
install -m 755 /guest-setup/corvit-check /usr/local/sbin/
systemctl enable corvit-check.service
