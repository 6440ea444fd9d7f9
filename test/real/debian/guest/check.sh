# Run at boot in the Debian guest by corvit-check, as root, from the payload
# disk: the probe on the guest itself and in containers of Podman (crun;
# rootful, then rootless as the ordinary user) and Docker, each as root and
# as an ordinary user; then a Podman and a Docker container of the image,
# exported onto the disks the VMs booted from a container image start from.
# Prints "### RUN name", the probe's lines and "### END name exit seconds"
# for each run, and "### DONE" last.
P=/payload
IMAGE=localhost/corvit-probe:1
PROBE="node /guest/probe.js /corvit"
USER_ENV="HOME=/home/corvit USER=corvit LOGNAME=corvit PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/1000
DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"
up() { cut -d' ' -f1 /proc/uptime; }
# Each command has a time limit below the test's 120 s for a silent guest,
# so that one that hangs fails alone.
LIMIT="timeout -k 5 100"
run() {  # NAME COMMAND...: the command with its output, a time limit and its exit status
  local name=$1 t0 rc; shift
  t0=$(up)
  echo "### RUN $name"
  $LIMIT "$@" </dev/null
  rc=$?
  echo "### END $name $rc $(awk -v a="$t0" -v b="$(up)" 'BEGIN { printf "%.1f", b - a }')"
}
step() { echo "### STEP $* $(up)"; }  # progress, so that the test sees the guest is alive
ASUSER="runuser -u corvit -- env -i $USER_ENV"
export_to() {  # RUNTIME DISK: a container of the image, started once, exported onto the disk
  local rt=$1 image=$IMAGE
  [ "$rt" = docker ] && image=corvit-probe:1
  $LIMIT $rt run --name corvit-export --network none --pull never "$image" true &&
    $LIMIT $rt export corvit-export >"/dev/disk/by-id/virtio-$2" && sync
  echo "### EXPORTED $2 $?"
  $LIMIT $rt rm corvit-export >/dev/null
}

echo "### UP $(up)"
# the guest itself: root in this service, the user in its own systemd instance
run guest-root node $P/guest/probe.js $P/corvit
run guest-user $ASUSER systemd-run --user --pipe --wait --quiet node $P/guest/probe.js $P/corvit

step podman
$LIMIT podman import -q $P/image.tar $IMAGE >/dev/null
PC="--runtime crun --rm --network none --pull never $IMAGE"
run podman-root podman run $PC $PROBE
run podman-u65534 podman run --user 65534:65534 $PC $PROBE
export_to podman export-podman

step docker
$LIMIT docker import $P/image.tar corvit-probe:1 >/dev/null
DC="--rm --network none --pull never corvit-probe:1"
run docker-root docker run $DC $PROBE
run docker-u65534 docker run -u 65534:65534 $DC $PROBE
export_to docker export-docker

step podman rootless
$ASUSER $LIMIT podman import -q $P/image.tar $IMAGE >/dev/null
run podman-rootless $ASUSER podman run $PC $PROBE
run podman-rootless-u65534 $ASUSER podman run --user 65534:65534 $PC $PROBE
echo "### DONE $(up)"
