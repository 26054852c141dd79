#!/usr/bin/env bash
# The documents on a fresh machine: bootstraps a Debian 12 minbase root with
# debootstrap, clones this commit into it, and runs there, as root in a
# chroot, every command that README.md, doc/recipes.md, RELEASING.md and
# HACKING.md mark with <!-- fresh-machine: NAME -->, in that order and as the
# documents print
# them (release/doc_command.sh): the two set-up commands, the install, the
# examples, the blur, ImageMagick's recipe, the Debian packages, the
# pictures and more.
# Fails on any error, and on success of a command marked "NAME fails";
# unmounts what it mounted on every way out.
#   release/fresh_machine.sh [WORK_DIR]   (default: build-fresh)
# The bootstrapped tree is kept as a tar file, WORK_DIR/debian12-minbase.tar
# or the file $MINBASE_CACHE names (CI keeps it outside its fresh clone), so
# that a rerun skips debootstrap; one more than a week old is made anew.
# Needs root, debootstrap and git on the host.
# shellcheck source=release/common.sh
. "$(dirname "$0")/common.sh" "release/fresh_machine.sh [WORK_DIR]" 1 "$@"
repo=$PWD
work=$(realpath -m "${1:-build-fresh}")
root=$work/root
cache=${MINBASE_CACHE:-$work/debian12-minbase.tar}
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
if [ -z "$(find "$cache" -mtime -7 2>/dev/null)" ]; then
  mkdir -p "$(dirname "$cache")"
  rm -rf "$work/bootstrap"
  debootstrap --variant=minbase --include=git bookworm "$work/bootstrap" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log"; exit 1; }
  part=$(mktemp "$cache.XXXXXX")
  tar -C "$work/bootstrap" -cf "$part" . && mv "$part" "$cache"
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
# dpkg without a sync after every file, as container images and build
# chroots commonly run it: under the load of a CI run each sync waits on
# every other program's writes, and it changes nothing of what is installed.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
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
while read -r name expect; do
  command=$(release/doc_command.sh "$name")
  echo "== $name${expect:+ (must fail)}"
  echo "$command" | sed 's/^/$ /'
  start=$SECONDS
  log=$work/$name.log
  if in_root "$command" </dev/null >"$log" 2>&1; then
    if [ "$expect" = fails ]; then
      tail -20 "$log"
      echo "fresh_machine.sh: the documents' $name command should fail, and passed (log: $log)" >&2
      exit 1
    fi
  elif [ "$expect" != fails ]; then
    cat "$log"
    echo "fresh_machine.sh: the documents' $name command failed (log: $log)" >&2
    exit 1
  fi
  tail -3 "$log"
  packages=$(sed -n 's/.*apt-get install -y --no-install-recommends \([^&]*\).*/\1/p' <<<"$command")
  summary+=("$(printf '| %s | %s | %d s |' "$name" "${packages:-none}" $((SECONDS - start)))")
done < <(release/doc_command.sh --list)
echo
echo "| command | packages it installs | time |"
echo "|---|---|---|"
printf '%s\n' "${summary[@]}"
echo "fresh machine: every command the documents mark for it ran as marked on Debian 12 minbase"
