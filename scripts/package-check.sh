#!/usr/bin/env bash
# The long-form check of the Debian packages (not part of scripts/test.sh):
#
#   bash scripts/package-check.sh [--no-build] [OUT_DIR]   (default: build-deb/check)
#
# (--no-build: try the packages an earlier run built in OUT_DIR again.)
#
# 1. Builds the packages with scripts/package.sh for the worked example's
#    deployment (implementation 0x11..., factory 0x22..., validator 0x33...,
#    the one tests/fixtures/vectors.json was made for), into OUT_DIR.
#    DEB_BUILD_OPTIONS and DEB_BUILD_PROFILES pass through (nocheck saves the
#    test suite's run: "nocheck parallel=2" and nocheck).
# 2. Makes a fresh Debian 12 root with debootstrap (minbase, plus a compiler,
#    cmake, pkg-config and python3 for the consumers; the downloaded packages
#    are kept in OUT_DIR/bookworm.tgz for the next run) in which no build
#    tree exists, and installs the packages there with apt-get install ./*.deb.
# 3. Checks that dpkg-checkbuilddeps fails there (debian/control names build
#    dependencies a fresh root lacks), that the files the packages brought
#    are exactly their dpkg -L lists (besides the bytecode py3compile
#    makes), runs the consumers
#    (tests/package/run_consumers.py: C through pkg-config and through
#    find_package, the C++ header, import vantor_aa, vantor-aa --version),
#    removes the packages with apt-get purge and checks that the root is as
#    it was before they came.
# The root is deleted at the end (OUT_DIR/root).
set -euo pipefail
build=1
if [[ ${1:-} == --no-build ]]; then build=0; shift; fi
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-deb/check}" && cd "${1:-$root/build-deb/check}" && pwd)
chroot_dir=$out/root
tarball=$out/bookworm.tgz
mirror=http://deb.debian.org/debian
packages=(libvantor-aa0 libvantor-aa-dev vantor-aa python3-vantor-aa)
export DEBIAN_FRONTEND=noninteractive

# 1. The packages.
example=""
for v in 0 1 2; do
  example+=" -DVANTOR_AA_TESSEL_V${v}_IMPLEMENTATION=0x1111111111111111111111111111111111111111"
  example+=" -DVANTOR_AA_TESSEL_V${v}_FACTORY=0x2222222222222222222222222222222222222222"
done
example+=" -DVANTOR_AA_ECDSA_VALIDATOR=0x3333333333333333333333333333333333333333"
example+=" -DVANTOR_AA_META_FACTORY=0x5555555555555555555555555555555555555555"
((build == 0)) || VANTOR_AA_CMAKE_OPTIONS=$example bash "$root/scripts/package.sh" "$out"

# 2. A fresh root.
command -v debootstrap >/dev/null || { apt-get update -qq; apt-get install -y -qq --no-install-recommends debootstrap; }
cleanup() {
  mountpoint -q "$chroot_dir/proc" && umount "$chroot_dir/proc"
  rm -rf "$chroot_dir"
}
trap cleanup EXIT
cleanup
extra=build-essential,cmake,pkg-config,python3,ca-certificates
if [[ ! -f $tarball ]]; then
  debootstrap --variant=minbase --include=$extra --make-tarball="$tarball" bookworm "$out/tarball-work" "$mirror"
  rm -rf "$out/tarball-work"
fi
debootstrap --variant=minbase --include=$extra --unpack-tarball="$tarball" bookworm "$chroot_dir" "$mirror" >/dev/null
mount -t proc proc "$chroot_dir/proc"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
in_root() { chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

mkdir -p "$chroot_dir/consumer/debs"
for p in "${packages[@]}"; do cp "$out/${p}_"*.deb "$chroot_dir/consumer/debs/"; done
cp "$root"/tests/package/consumer.c "$root"/tests/package/consumer.cpp "$root"/tests/package/run_consumers.py \
  "$root"/tests/fixtures/vectors.json "$chroot_dir/consumer/"
cp -r "$root/tests/package/cmake" "$chroot_dir/consumer/"

# Every file and folder of the root but the places apt, dpkg and the consumers write to.
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /consumer -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
    -o -path /root \) -prune -o -print | sort >"$out/$1"
}

# A fresh root lacks the build dependencies: dpkg-checkbuilddeps says so.
mkdir -p "$chroot_dir/consumer/source/debian"
cp "$root/debian/control" "$chroot_dir/consumer/source/debian/"
if in_root sh -c 'cd /consumer/source && dpkg-checkbuilddeps' 2>"$out/checkbuilddeps.txt"; then
  echo "dpkg-checkbuilddeps passed in a root without the build dependencies"; exit 1
fi
echo "fresh root: $(cat "$out/checkbuilddeps.txt" | cut -c1-160)..."

# 3. Install, compare with dpkg -L, run the consumers, remove. A first
# install and purge brings the packages' dependencies (libcurl4,
# libsecp256k1-1, ...), which stay: the second install adds only the
# packages' own files.
in_root sh -c 'apt-get install -y -qq --no-install-recommends /consumer/debs/*.deb' >"$out/install.log" 2>&1
in_root apt-get purge -y -qq "${packages[@]}" >"$out/purge.log" 2>&1
snapshot before.txt
in_root sh -c 'apt-get install -y -qq --no-install-recommends /consumer/debs/*.deb' >>"$out/install.log" 2>&1
in_root dpkg -l "${packages[@]}" | grep '^ii'
snapshot installed.txt
in_root dpkg -L "${packages[@]}" | sort -u >"$out/listed.txt"
comm -13 "$out/before.txt" "$out/installed.txt" | grep -Ev '/__pycache__(/[^/]*\.pyc)?$' >"$out/new-files.txt" || true
if unlisted=$(comm -23 "$out/new-files.txt" "$out/listed.txt") && [[ -n $unlisted ]]; then
  echo "installed but not in dpkg -L:"; echo "$unlisted"; exit 1
fi
in_root dpkg -L "${packages[@]}" | while read -r f; do
  [[ -d $chroot_dir$f && ! -L $chroot_dir$f ]] && continue
  [[ -e $chroot_dir$f || -L $chroot_dir$f ]] || { echo "listed but missing: $f"; exit 1; }
done
echo "installed files: $(wc -l <"$out/new-files.txt"), each in a dpkg -L list"

in_root python3 /consumer/run_consumers.py /consumer

in_root apt-get purge -y -qq "${packages[@]}" >>"$out/purge.log" 2>&1
snapshot removed.txt
if ! diff -u "$out/before.txt" "$out/removed.txt"; then
  echo "the root is not as it was before the packages came (above)"; exit 1
fi
echo "package check passed: installed, used and removed without a trace"
