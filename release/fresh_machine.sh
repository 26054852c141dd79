#!/usr/bin/env bash
# The README on a fresh machine: bootstraps a Debian 12 minbase root with
# debootstrap, clones this commit into it, and runs there, as root in a
# chroot, every command the README marks with <!-- fresh-machine: NAME -->,
# as README.md prints it: the two set-up commands, the install, the Debian
# package, man, the examples, the pictures and the blur. Fails on any error;
# unmounts what it mounted on every way out.
#   tests/fresh_machine.sh [WORK_DIR]   (default: build-fresh)
# The bootstrapped tree is kept in WORK_DIR/debian12-minbase.tar, so that a
# rerun skips the download. Needs root, debootstrap and git on the host.
set -euo pipefail
if [ $# -gt 1 ]; then
  echo "usage: tests/fresh_machine.sh [WORK_DIR]" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
repo=$PWD
work=$(realpath -m "${1:-build-fresh}")
root=$work/root
cache=$work/debian12-minbase.tar
mirror=http://deb.debian.org/debian

unmount_all() {
  local mounts
  mounts=$(awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
  for m in $mounts; do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}
trap unmount_all EXIT
trap 'exit 130' INT TERM

mkdir -p "$work"
unmount_all
rm -rf "$root"
if [ ! -f "$cache" ]; then
  debootstrap --variant=minbase --include=git bookworm "$work/bootstrap" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log"; exit 1; }
  tar -C "$work/bootstrap" -cf "$cache.part" . && mv "$cache.part" "$cache"
  rm -rf "$work/bootstrap"
fi
mkdir -p "$root"
tar -C "$root" -xf "$cache"
# The same package registries as this machine, and its name service.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  rm -f "$root/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

commit=$(git rev-parse HEAD)
git clone -q --no-local "$repo" "$root/root/falloff"
git -C "$root/root/falloff" checkout -q "$commit"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -euo pipefail -c "cd /root/falloff && $1"
}

summary=()
for name in setup-1 setup-2 install deb man examples pictures blur; do
  command=$(tests/readme_command.sh "$name")
  echo "== $name"
  echo "$command" | sed 's/^/$ /'
  start=$SECONDS
  log=$work/$name.log
  if ! in_root "$command" >"$log" 2>&1; then
    tail -40 "$log"
    echo "fresh_machine.sh: the README's $name command failed (log: $log)" >&2
    exit 1
  fi
  tail -3 "$log"
  packages=$(sed -n 's/.*apt-get install -y --no-install-recommends \([^&]*\).*/\1/p' <<<"$command")
  summary+=("$(printf '| %s | %s | %d s |' "$name" "${packages:-none}" $((SECONDS - start)))")
done
echo
echo "| command | packages it installs | time |"
echo "|---|---|---|"
printf '%s\n' "${summary[@]}"
echo "fresh machine: every README command marked for it ran on Debian 12 minbase"
