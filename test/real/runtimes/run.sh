#!/usr/bin/env bash
# Runs test/real/runtimes/probe.js in Debian's container runtimes and
# sandboxes, as root and as an ordinary user where the runtime allows, and
# on the machine itself as both, for real_runtimes.test.js.
#
#   run.sh OUT      (as root) OUT/<run>.out: the probe's output; OUT/runs.tsv:
#                   run, seconds, exit status; OUT/missing.tsv: runtime, what is missing
#
# Everything the runtimes keep lives in $CORVIT_CACHE/runtimes/state, removed
# at the end; the flatpak runtime (busybox, node, systemd-detect-virt) is kept
# in $CORVIT_CACHE/runtimes/flatpak-repo. The runtimes write to /run and
# /var/lib whatever they are told, so the script runs in a private mount
# namespace where both are overlays of the machine's folders with their upper
# layers in the state folder. dockerd, containerd, podman's pause process and
# the ordinary user (corvit-rt, when this script added it) are removed at the
# end, by pid and by name, and the cgroups containerd's namespace left.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../../.." && pwd)
OUT=${1:?usage: run.sh OUT}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
[ "$(id -u)" = 0 ] || { echo "run.sh: run as root" >&2; exit 3; }
source "$REPO/scripts/ci-cache.sh"
W=$CORVIT_CACHE/runtimes
S=$W/state
RUN_TIMEOUT=${RUN_TIMEOUT:-150}
USERNAME=corvit-rt
log() { printf '%s run.sh: %s\n' "$(date +%T)" "$*" >&2; }

if [ -z "${CORVIT_RT_PRIVATE:-}" ]; then
  command -v unshare >/dev/null || { echo "run.sh: unshare (util-linux) is missing" >&2; exit 3; }
  mkdir -p "$W"
  exec 9>"$W.lock"
  flock 9   # one run at a time per cache; the children do not hold the lock
  rm -rf "$S"; mkdir -p "$S"/{run,var-lib}-{upper,work}
  CORVIT_RT_PRIVATE=1 unshare -m --propagation private bash -c '
    mount -t overlay corvit-rt-run -o "lowerdir=/run,upperdir=$1/run-upper,workdir=$1/run-work" /run &&
    mount -t overlay corvit-rt-var-lib -o "lowerdir=/var/lib,upperdir=$1/var-lib-upper,workdir=$1/var-lib-work" /var/lib ||
      exit 3
    exec bash "$2" "$3"' bash "$S" "$0" "$OUT" 9>&-
  rc=$?
  rm -rf "$S"
  exit $rc
fi

printf 'run\tseconds\texit\n' >"$OUT/runs.tsv"
: >"$OUT/missing.tsv"
PROBE=$HERE/probe.js
NODE=/usr/bin/node
missing() { printf '%s\t%s\n' "$1" "$2" >>"$OUT/missing.tsv"; log "$1: missing $2"; }
have() { command -v "$1" >/dev/null 2>&1; }

# run NAME COMMAND...: the command, with a time limit and a clean environment
run() {
  local name=$1 t0 rc; shift
  t0=$(date +%s.%N)
  timeout -k 10 "$RUN_TIMEOUT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$S/home-root" LANG=C.UTF-8 \
    "$@" >"$OUT/$name.out" 2>&1 </dev/null
  rc=$?
  awk -v n="$name" -v a="$t0" -v b="$(date +%s.%N)" -v r="$rc" 'BEGIN { printf "%s\t%.1f\t%s\n", n, b - a, r }' >>"$OUT/runs.tsv"
  log "$name: exit $rc"
}

# --- the ordinary user ---------------------------------------------------------
ADDED_USER=no
DOCKERD_PID=
CONTAINERD_PID=
NEW_CGROUPS=()
stop() {  # PID: SIGTERM, then SIGKILL after 20 s
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 0
  kill "$1"
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.2; done
  kill -9 "$1" 2>/dev/null
}
cleanup() {
  local f pid
  stop "$DOCKERD_PID"
  stop "$CONTAINERD_PID"
  # the empty cgroups named after containerd's namespace, where this run made them
  for f in ${NEW_CGROUPS[@]+"${NEW_CGROUPS[@]}"}; do rmdir "$f" 2>/dev/null; done
  # the containerd that dockerd started, and podman's pause processes
  for f in "$S/docker-exec/containerd/containerd.pid" "$S/xdg-user/libpod/tmp/pause.pid" "$S/podman-tmp/pause.pid"; do
    [ -s "$f" ] || continue
    pid=$(cat "$f")
    if kill -0 "$pid" 2>/dev/null; then kill "$pid"; sleep 0.5; kill -9 "$pid" 2>/dev/null; fi
  done
  [ $ADDED_USER = yes ] && userdel "$USERNAME" 2>/dev/null
  return 0
}
trap cleanup EXIT
trap 'exit 143' TERM INT   # so that the clean-up runs
mkdir -p "$S/home-root" "$S/home-user" "$S/xdg-user"
if ! id "$USERNAME" >/dev/null 2>&1; then
  useradd -M -d "$S/home-user" -s /bin/sh "$USERNAME" && ADDED_USER=yes
fi
chown "$USERNAME:" "$S/home-user" "$S/xdg-user"; chmod 700 "$S/xdg-user"
grep -q "^$USERNAME:" /etc/subuid 2>/dev/null || usermod --add-subuids 300000-365535 --add-subgids 300000-365535 "$USERNAME"
# asuser COMMAND...: as the ordinary user, with a clean environment
asuser() {
  runuser -u "$USERNAME" -- env -i HOME="$S/home-user" USER="$USERNAME" LOGNAME="$USERNAME" \
    PATH=/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 XDG_RUNTIME_DIR="$S/xdg-user" "$@"
}
NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# the machine itself
run host-root "$NODE" "$PROBE"
run host-user runuser -u "$USERNAME" -- "$NODE" "$PROBE"

# --- the container root: busybox and mount points; /usr and the package are bound read-only
R=$S/root
mkdir -p "$R"/{bin,usr,proc,sys,dev,tmp,run,var/tmp,root,etc} "$R$REPO"
chmod 1777 "$R/tmp" "$R/var/tmp"
cp /bin/busybox "$R/bin/busybox"; ln -s busybox "$R/bin/sh"
ln -s usr/lib "$R/lib"; ln -s usr/lib64 "$R/lib64"
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n' >"$R/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$R/etc/group"
: >"$R/etc/hostname"; : >"$R/etc/hosts"; : >"$R/etc/resolv.conf"; : >"$R/etc/os-release"
tar -C "$R" -cf "$S/root.tar" .; chmod 644 "$S/root.tar"
IN=("$NODE" "$PROBE")

# --- Docker: dockerd started here, with its state in $S -------------------------------
if have dockerd && have docker; then
  export DOCKER_HOST=unix://$S/docker.sock
  setsid dockerd --data-root "$S/docker-data" --exec-root "$S/docker-exec" --pidfile "$S/docker.pid" \
    -H "$DOCKER_HOST" --iptables=false --ip-masq=false --bridge=none </dev/null >"$OUT/dockerd.log" 2>&1 &
  DOCKERD_PID=$!
  for _ in $(seq 240); do docker version >/dev/null 2>&1 && break; sleep 0.25; done
  if docker import "$S/root.tar" corvit-rt:1 >/dev/null 2>>"$OUT/dockerd.log"; then
    DV=(--rm --network none -v /usr:/usr:ro -v "$REPO:$REPO:ro" corvit-rt:1)
    D=(env DOCKER_HOST="$DOCKER_HOST" docker run)
    run docker-root "${D[@]}" "${DV[@]}" "${IN[@]}"
    run docker-u65534 "${D[@]}" -u 65534:65534 "${DV[@]}" "${IN[@]}"
    # sharing the machine's PID, UTS and IPC namespaces
    HOSTNS=(--pid=host --uts=host --ipc=host)
    run docker-hostns-root "${D[@]}" "${HOSTNS[@]}" "${DV[@]}" "${IN[@]}"
    run docker-hostns-u65534 "${D[@]}" "${HOSTNS[@]}" -u 65534:65534 "${DV[@]}" "${IN[@]}"
    # a variable that names another runtime
    run docker-envpodman-root "${D[@]}" -e container=podman "${DV[@]}" "${IN[@]}"
    run docker-envpodman-u65534 "${D[@]}" -e container=podman -u 65534:65534 "${DV[@]}" "${IN[@]}"
    # the image as a docker archive, for ctr
    docker save corvit-rt:1 >"$S/image-docker.tar" 2>>"$OUT/dockerd.log" || rm -f "$S/image-docker.tar"
  else
    missing docker "a dockerd that starts (see dockerd.log)"
  fi
else
  missing docker "dockerd and docker (Debian package docker.io)"
fi

# --- Podman: runc (crun refuses hybrid cgroups), cgroupfs, file events ---------------------
if have podman && have runc; then
  PO=(--cgroup-manager cgroupfs --events-backend file --runtime runc)
  PR=(podman --root "$S/podman-root" --runroot "$S/podman-run" --tmpdir "$S/podman-tmp" "${PO[@]}")
  PC=(--rm --network none --ulimit nofile=20000:20000 --ulimit nproc=32768:32768 -v /usr:/usr:ro -v "$REPO:$REPO:ro"
      localhost/corvit-rt:1)
  "${PR[@]}" import "$S/root.tar" localhost/corvit-rt:1 >/dev/null 2>"$OUT/podman-import.log"
  run podman-root "${PR[@]}" run "${PC[@]}" "${IN[@]}"
  run podman-u65534 "${PR[@]}" run --user 65534:65534 "${PC[@]}" "${IN[@]}"
  (cd "$S/home-user" && asuser podman "${PO[@]}" import "$S/root.tar" localhost/corvit-rt:1 >/dev/null 2>"$OUT/podman-rootless-import.log")
  run podman-rootless runuser -u "$USERNAME" -- env -i HOME="$S/home-user" USER="$USERNAME" \
    PATH=/usr/bin:/bin:/usr/sbin:/sbin XDG_RUNTIME_DIR="$S/xdg-user" podman "${PO[@]}" run "${PC[@]}" "${IN[@]}"
else
  missing podman "podman and runc (Debian packages podman, runc)"
fi

# --- containerd on its own, through ctr: a containerd started here with the
# default root and state folders (/var/lib and /run are this namespace's
# overlays; the root is a tmpfs, as overlayfs cannot stack on an overlay) ---------------
if have containerd && have ctr && [ -s "$S/image-docker.tar" ]; then
  mkdir -p /var/lib/containerd && mount -t tmpfs -o mode=711 corvit-rt-containerd /var/lib/containerd
  for f in /sys/fs/cgroup/*/; do [ -d "${f}default" ] || NEW_CGROUPS+=("${f}default"); done
  printf '%s\n' 'version = 2' 'disabled_plugins = ["io.containerd.grpc.v1.cri"]' \
    '[plugins."io.containerd.internal.v1.opt"]' '  path = "/var/lib/containerd/opt"' >"$S/containerd.toml"
  setsid containerd --config "$S/containerd.toml" </dev/null >"$OUT/containerd.log" 2>&1 &
  CONTAINERD_PID=$!
  CTR=(ctr --address /run/containerd/containerd.sock)
  for _ in $(seq 120); do "${CTR[@]}" version >/dev/null 2>&1 && break; sleep 0.25; done
  if "${CTR[@]}" images import "$S/image-docker.tar" >/dev/null 2>>"$OUT/containerd.log"; then
    CR=("${CTR[@]}" run --rm --mount "type=bind,src=/usr,dst=/usr,options=rbind:ro"
        --mount "type=bind,src=$REPO,dst=$REPO,options=rbind:ro" docker.io/library/corvit-rt:1)
    run ctr-root "${CR[@]}" corvit-rt "${IN[@]}"
    # ctr run has no user option: the payload drops to uid 65534 itself
    run ctr-u65534 "${CR[@]}" corvit-rt-u "${NOBODY[@]}" "${IN[@]}"
  else
    missing containerd "a containerd that starts and imports an image (see containerd.log)"
  fi
else
  missing containerd "containerd and ctr (Debian package containerd), and Docker to make the image"
fi

# --- systemd-nspawn ----------------------------------------------------------------
if have systemd-nspawn; then
  NS=(systemd-nspawn --register=no --keep-unit -q -D "$R" --bind-ro=/usr --bind-ro="$REPO")
  run nspawn-root "${NS[@]}" "${IN[@]}"
  run nspawn-u65534 "${NS[@]}" --user=nobody "${IN[@]}"
else
  missing systemd-nspawn "systemd-nspawn (Debian package systemd-container)"
fi

# --- LXC ----------------------------------------------------------------------------
if have lxc-execute; then
  L=$S/lxc; mkdir -p "$L"
  cat >"$L/base.conf" <<EOF
lxc.uts.name = corvit-rt
lxc.rootfs.path = dir:$R
lxc.net.0.type = empty
lxc.mount.auto = proc:mixed sys:mixed cgroup:mixed
lxc.mount.entry = /usr usr none bind,ro 0 0
lxc.mount.entry = $REPO ${REPO#/} none bind,ro 0 0
lxc.autodev = 1
lxc.apparmor.profile = unconfined
lxc.log.level = WARN
EOF
  { cat "$L/base.conf"; printf 'lxc.init.uid = 65534\nlxc.init.gid = 65534\n'; } >"$L/u65534.conf"
  run lxc-root lxc-execute -n corvit-rt -P "$L" -f "$L/base.conf" -o "$L/root.log" -- "${IN[@]}"
  run lxc-u65534 lxc-execute -n corvit-rt-u -P "$L" -f "$L/u65534.conf" -o "$L/u65534.log" -- "${IN[@]}"
else
  missing lxc "lxc-execute (Debian package lxc)"
fi

# --- bubblewrap ---------------------------------------------------------------------
if have bwrap; then
  # in order: the package last, as it may live under /tmp
  BW=(bwrap --unshare-all --ro-bind "$R" / --ro-bind /usr /usr --ro-bind /sys /sys
      --proc /proc --dev /dev --tmpfs /tmp --tmpfs /run --ro-bind "$REPO" "$REPO")
  run bwrap-root "${BW[@]}" "${IN[@]}"
  run bwrap-u65534 "${NOBODY[@]}" "${BW[@]}" "${IN[@]}"
else
  missing bubblewrap "bwrap (Debian package bubblewrap)"
fi

# --- Firejail: on the machine's own root (it refuses uid 65534). It covers
# folders such as /var/tmp with a tmpfs, where a checkout may lie: the package
# and the probe are staged in this namespace's /run, which it leaves as it is -----
if have firejail; then
  FJ=/run/corvit-rt-firejail
  mkdir -p "$FJ/corvit/bin" "$FJ/corvit/build/Release"
  cp "$REPO"/{package.json,index.js,missing-module.js,catalogue.json} "$FJ/corvit/"
  cp "$REPO/bin/corvit.js" "$FJ/corvit/bin/"
  cp "$REPO/build/Release/Corvit.node" "$FJ/corvit/build/Release/"
  cp "$PROBE" "$HERE/facts.js" "$FJ/"
  chmod -R a+rX "$FJ"
  FIN=("$NODE" "$FJ/probe.js" "$FJ/corvit")
  run firejail-root firejail --quiet --noprofile "${FIN[@]}"
  run firejail-user runuser -u "$USERNAME" -- env -i HOME="$S/home-user" PATH=/usr/bin:/bin \
    firejail --quiet --noprofile "${FIN[@]}"
else
  missing firejail "firejail (Debian package firejail)"
fi

# --- Flatpak: a tiny runtime and an app with the package, from a file:// repository,
# installed system-wide into $S (a user installation needs D-Bus) ---------------------------
if have flatpak; then
  F=$S/flatpak
  REPOF=$W/flatpak-repo
  mkdir -p "$F"
  sum=$(cat "$NODE" /usr/bin/systemd-detect-virt /bin/busybox "$0" | sha256sum | cut -c1-32)
  if [ "$(cat "$W/flatpak-repo.sum" 2>/dev/null)" != "$sum" ]; then
    rm -rf "$REPOF" "$W/flatpak-repo.sum" "$F/runtime"
    U=$F/runtime/usr
    mkdir -p "$U/bin" "$U/lib/x86_64-linux-gnu/systemd" "$U/lib64" "$U/etc" "$F/runtime/files"
    cp /bin/busybox "$U/bin/"; for a in sh cat ls; do ln -s busybox "$U/bin/$a"; done
    cp "$NODE" /usr/bin/systemd-detect-virt "$U/bin/"
    for lib in $( (ldd "$NODE"; ldd /usr/bin/systemd-detect-virt) | awk '/=>/ {print $3}' | sort -u); do
      case $lib in */systemd/*) cp -L "$lib" "$U/lib/x86_64-linux-gnu/systemd/" ;; *) cp -L "$lib" "$U/lib/x86_64-linux-gnu/" ;; esac
    done
    cp -L /lib64/ld-linux-x86-64.so.2 "$U/lib/x86_64-linux-gnu/"
    ln -s ../lib/x86_64-linux-gnu/ld-linux-x86-64.so.2 "$U/lib64/ld-linux-x86-64.so.2"
    printf '[Runtime]\nname=org.corvit.Platform\nruntime=org.corvit.Platform/x86_64/1\nsdk=org.corvit.Platform/x86_64/1\n' >"$F/runtime/metadata"
    flatpak build-export --runtime --disable-sandbox "$REPOF" "$F/runtime" 1 >/dev/null 2>"$OUT/flatpak-build.log" &&
      echo "$sum" >"$W/flatpak-repo.sum"
    rm -rf "$F/runtime"
  fi
  export HOME=$S/home-root FLATPAK_SYSTEM_DIR=$F/system
  {
    flatpak --system remote-add --if-not-exists --no-gpg-verify corvitrepo "file://$REPOF" &&
    flatpak --system install -y --noninteractive corvitrepo org.corvit.Platform//1 &&
    flatpak build-init "$F/app" org.corvit.Probe org.corvit.Platform org.corvit.Platform 1 &&
    mkdir -p "$F/app/files/corvit/bin" "$F/app/files/corvit/build/Release" &&
    cp "$REPO"/{package.json,index.js,missing-module.js,catalogue.json} "$F/app/files/corvit/" &&
    cp "$REPO/bin/corvit.js" "$F/app/files/corvit/bin/" &&
    cp "$REPO/build/Release/Corvit.node" "$F/app/files/corvit/build/Release/" &&
    cp "$PROBE" "$HERE/facts.js" "$F/app/files/" &&
    flatpak build-finish "$F/app" --command=/usr/bin/node >/dev/null &&
    flatpak build-export --disable-sandbox "$F/repo-app" "$F/app" 1 >/dev/null &&
    flatpak --system remote-add --no-gpg-verify corvitapp "file://$F/repo-app" &&
    flatpak --system install -y --noninteractive corvitapp org.corvit.Probe//1 &&
    chmod -R a+rX "$F/system"
  } >>"$OUT/flatpak-build.log" 2>&1
  if [ $? = 0 ]; then
    FR=(flatpak run --system --command=/usr/bin/node org.corvit.Probe//1 /app/probe.js /app/corvit)
    mkdir -p "$F/xdg-0"; chmod 700 "$F/xdg-0"
    run flatpak-root env HOME="$S/home-root" XDG_RUNTIME_DIR="$F/xdg-0" FLATPAK_SYSTEM_DIR="$F/system" "${FR[@]}"
    run flatpak-user runuser -u "$USERNAME" -- env -i PATH=/usr/bin:/bin HOME="$S/home-user" \
      XDG_RUNTIME_DIR="$S/xdg-user" FLATPAK_SYSTEM_DIR="$F/system" "${FR[@]}"
  else
    missing flatpak "a flatpak runtime and app that build (see flatpak-build.log)"
  fi
  unset HOME FLATPAK_SYSTEM_DIR
else
  missing flatpak "flatpak (Debian package flatpak)"
fi
exit 0
