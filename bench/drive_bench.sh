#!/usr/bin/env bash
# The drive benchmark: the drive workload read through the drive model (bench/drive.sh), on
# the hdd and the optical profile, each with the system's cache in front and without it
# (hdd-direct, optical-direct: the model's --direct-io, as a source that bypasses the cache),
# by every program that unpacks, sums or repacks it, each against its floor, `cat` of what it
# reads through the same model:
#   cat DDS3.IMG                  the floor of every run on the archive folder
#   cat tree.tar, tar -xf         GNU tar of the same tree as a tar file
#   varnlake -j1, varnlake        the archive folder, on one worker and the default workers
#   cat disc.iso, varnlake ISO    a disc image file holding the archive (made with xorriso)
#   varnpack list --sums          the default workers
#   varnpack pack --like          a tree of one changed file over the archive folder
#   varnlake.exe (Wine)           the Windows program, the mount point its drive letter E:
#   varnlake.exe, no drive        the same from the archive folder in the page cache: what
#                                 Wine itself costs, with no floor
# Every run gets a fresh mount, so nothing it reads comes from the page cache, and writes
# into an emptied folder after what earlier runs wrote has gone to the disk. Each round runs
# every peer once on each profile, in an order shuffled every round. The first round checks
# what each peer made: the trees against the workload's tree (diff -r), the sums with
# sha256sum -c in it, the repacked archive unpacked against the tree with its one file
# changed. Prints every run, then for each profile the medians of the seconds, the peak RSS
# of all runs, the seeks, and the median of the ratios to the floor within rounds.
#   bash bench/drive_bench.sh [DATA_DIR] [ROUNDS]   (default build/bench-data, 1)
# bench/run DATA_DIR ROUNDS drive calls it. Makes the drive workload in DATA_DIR/drive once
# (bench generate DATA drive, packed by varnpack: 800 files in 40 folders, about 100 MB), the
# tar file and the disc image beside it. Needs root and /dev/fuse (without them it says so
# and times nothing); the Windows runs need Wine and the mingw-w64 compilers, and are left
# out without them. A round takes under four minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps bench
data=$(realpath -m "${1:-build/bench-data}")
rounds=${2:-1}
if [ ! -c /dev/fuse ]; then
  echo "note: no /dev/fuse on this machine: no drive runs"
  exit 0
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARNLAKE_BENCH=ON >/dev/null
cmake --build build --target varnlake varnpack bench drive_model -j"$(nproc)" >/dev/null
repo=$PWD

# The Windows program, built as tests/run-all builds it, run in a Wine prefix of its own.
exe=
if command -v x86_64-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-windows --target varnlake -j"$(nproc)" >/dev/null
  exe=$repo/build-windows/varnlake.exe
else
  echo "note: no x86_64-w64-mingw32-g++ or no wine: no runs of varnlake.exe"
fi

dir=$data/drive
if [ ! -f "$dir/ready" ]; then
  echo "making the drive workload in $dir"
  rm -rf "$dir"
  mkdir -p "$dir/archive"
  build/bench generate "$data" drive
  build/varnpack pack "$dir/tree" "$dir/archive" | tail -1
  touch "$dir/ready"
fi
# Each served folder holds one thing to read: the archive, the tar file, the disc image.
if [ ! -f "$dir/tar/tree.tar" ]; then
  mkdir -p "$dir/tar"
  tar -cf "$dir/tar/tree.tar.partial" -C "$dir/tree" .
  mv "$dir/tar/tree.tar.partial" "$dir/tar/tree.tar"
fi
if [ ! -f "$dir/iso/disc.iso" ]; then
  mkdir -p "$dir/iso"
  xorriso -as mkisofs -quiet --norock -o "$dir/iso/disc.iso.partial" "$dir/archive" \
    2>"$dir/iso/xorriso.log" || { cat "$dir/iso/xorriso.log" >&2 && exit 1; }
  rm "$dir/iso/xorriso.log"
  mv "$dir/iso/disc.iso.partial" "$dir/iso/disc.iso"
fi
# The model reads the files it serves from the page cache, never slower than the drive.
cat "$dir/archive/DDS3.DDT" "$dir/archive/DDS3.IMG" "$dir/tar/tree.tar" \
  "$dir/iso/disc.iso" >/dev/null

scratch=$(mktemp -d "$data/drive.XXXXXX")
cleanup() {
  if [ -n "$exe" ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

# The tree of pack --like: one file of the middle of the image with four bytes changed, at
# its path.
changed=D20/F00020.BIN
mkdir -p "changed/${changed%/*}"
cp "$dir/tree/$changed" "changed/$changed"
printf 'varn' | dd of="changed/$changed" bs=1 seek=100 conv=notrunc status=none

if [ -n "$exe" ]; then
  export WINEPREFIX=$repo/build/bench-wineprefix WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
  # One server for every run, as on Windows, where no run starts the system.
  wineserver -p
  ln -sfn "$scratch" "$WINEPREFIX/dosdevices/f:"
  wine "$exe" --version >/dev/null
fi

peers=(cat_img cat_tar tar varnlake_j1 varnlake cat_iso varnlake_iso sums pack_like)
[ -n "$exe" ] && peers+=(wine wine_cached)
declare -A names=([cat_img]="cat DDS3.IMG" [cat_tar]="cat tree.tar" [tar]="tar -xf"
  [varnlake_j1]="varnlake -j1" [varnlake]="varnlake" [cat_iso]="cat disc.iso"
  [varnlake_iso]="varnlake disc.iso" [sums]="varnpack list --sums"
  [pack_like]="varnpack pack --like" [wine]="varnlake.exe (Wine)"
  [wine_cached]="varnlake.exe, no drive")
# The floor of each peer: cat of what it reads.
declare -A floors=([cat_img]=cat_img [cat_tar]=cat_tar [tar]=cat_tar [varnlake_j1]=cat_img
  [varnlake]=cat_img [cat_iso]=cat_iso [varnlake_iso]=cat_iso [sums]=cat_img
  [pack_like]=cat_img [wine]=cat_img [wine_cached]="")

# Runs one peer on one profile, its peak RSS in KiB into the file rss; prints drive.sh's
# line (seconds, seeks, bytes), or "SECONDS s  - seeks" where no drive is mounted.
# shellcheck disable=SC2016  # $0 and $1 in single quotes are those of sh -c
run_peer() {
  local profile=$1 peer=$2
  local timed=(/usr/bin/time -f %M -o "$scratch/rss")
  local model=()
  [[ $profile == *-direct ]] && model=(--direct-io)
  local on=(bash "$repo/bench/drive.sh" "${model[@]}" "${profile%-direct}")
  case $peer in
    cat_img) "${on[@]}" "$dir/archive" "${timed[@]}" cat {}/DDS3.IMG ;;
    cat_tar) "${on[@]}" "$dir/tar" "${timed[@]}" cat {}/tree.tar ;;
    tar) "${on[@]}" "$dir/tar" "${timed[@]}" tar -xf {}/tree.tar -C out ;;
    varnlake_j1) "${on[@]}" "$dir/archive" "${timed[@]}" "$repo/build/varnlake" {} out -j1 ;;
    varnlake) "${on[@]}" "$dir/archive" "${timed[@]}" "$repo/build/varnlake" {} out ;;
    cat_iso) "${on[@]}" "$dir/iso" "${timed[@]}" cat {}/disc.iso ;;
    varnlake_iso) "${on[@]}" "$dir/iso" "${timed[@]}" "$repo/build/varnlake" {}/disc.iso out ;;
    sums)
      "${on[@]}" "$dir/archive" "${timed[@]}" \
        sh -c 'exec "$0" list --sums "$1" >sums.txt' "$repo/build/varnpack" {}
      ;;
    pack_like)
      "${on[@]}" "$dir/archive" "${timed[@]}" \
        "$repo/build/varnpack" pack changed out --like {}
      ;;
    wine)
      "${on[@]}" "$dir/archive" "${timed[@]}" \
        sh -c 'ln -sfn "$1" "$WINEPREFIX/dosdevices/e:" && exec wine "$0" E "F:\out"' "$exe" {}
      ;;
    wine_cached)
      ln -sfn "$dir/archive" "$WINEPREFIX/dosdevices/e:"
      local start=$EPOCHREALTIME
      "${timed[@]}" wine "$exe" E 'F:\out' >/dev/null
      awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f s  - seeks\n", b - a }'
      ;;
  esac
}

# Checks what `peer` made in the scratch folder; ends the bench where it is not right.
check_peer() {
  local peer=$1 wrong="" said
  case $peer in
    cat_*) ;;
    sums) (cd "$dir/tree" && sha256sum --quiet -c "$scratch/sums.txt") || wrong=yes ;;
    pack_like)
      mkdir unpacked
      said=$("$repo/build/varnlake" out unpacked 2>&1 >/dev/null) || wrong=yes
      { diff -rq -x "${changed##*/}" unpacked "$dir/tree" && cmp "unpacked/$changed" \
        "changed/$changed"; } >/dev/null || wrong=yes
      [ -z "$said" ] || wrong=yes
      rm -rf unpacked
      ;;
    *) diff -rq out "$dir/tree" >/dev/null || wrong=yes ;;
  esac
  if [ -n "$wrong" ]; then
    echo "${names[$peer]} on $profile made another tree, sums or archive than the workload's" >&2
    exit 1
  fi
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

image_bytes=$(stat -c %s "$dir/archive/DDS3.IMG")
echo "$(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB; the drive workload, an image" \
  "of $image_bytes bytes; $rounds rounds; $(date)"
printf '%-5s %-14s %-24s %9s %7s %9s\n' round profile peer seconds seeks "RSS MiB"
declare -A seconds=() seeks=() rss=() ratios=()
profiles=(hdd optical hdd-direct optical-direct)
for ((round = 0; round < rounds; ++round)); do
  for profile in "${profiles[@]}"; do
    declare -A this=()
    for peer in $(printf '%s\n' "${peers[@]}" | shuf --random-source=<(yes "$round $profile")); do
      rm -rf out log.txt sums.txt && mkdir out && sync
      if ! line=$(run_peer "$profile" "$peer" 2>"$scratch/err"); then
        cat "$scratch/err" >&2
        echo "${names[$peer]} on $profile failed" >&2
        exit 1
      fi
      read -r s _ n _ <<<"$line"
      kib=$(tail -1 "$scratch/rss")
      printf '%-5s %-14s %-24s %9s %7s %9.1f\n' "$round" "$profile" "${names[$peer]}" "$s" "$n" \
        "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
      [ "$round" = 0 ] && check_peer "$peer"
      this[$peer]=$s
      seconds[$profile:$peer]+="$s"$'\n'
      seeks[$profile:$peer]+="$n"$'\n'
      if [ "${rss[$profile:$peer]:-0}" -lt "$kib" ]; then rss[$profile:$peer]=$kib; fi
    done
    for peer in "${peers[@]}"; do
      floor=${floors[$peer]}
      if [ -n "$floor" ]; then
        ratios[$profile:$peer]+="$(awk -v a="${this[$peer]}" -v b="${this[$floor]}" \
          'BEGIN { printf "%.4f", a / b }')"$'\n'
      fi
    done
    unset this
  done
done
rm -rf out log.txt sums.txt

for profile in "${profiles[@]}"; do
  echo
  echo "$profile: medians of $rounds rounds; RSS the peak of all; / floor the median of the" \
    "ratios within rounds"
  printf '%-24s %9s %9s %7s %7s  %s\n' peer seconds "RSS MiB" seeks "/ floor" floor
  for peer in "${peers[@]}"; do
    floor=${floors[$peer]}
    ratio=- against=""
    if [ "$floor" = "$peer" ]; then
      against="(a floor)"
    elif [ -n "$floor" ]; then
      ratio=$(printf '%s' "${ratios[$profile:$peer]}" | median)
      against=${names[$floor]}
    fi
    seek=-
    if [ "$peer" != wine_cached ]; then seek=$(printf '%s' "${seeks[$profile:$peer]}" | median); fi
    printf '%-24s %9.3f %9.1f %7s %7s  %s\n' "${names[$peer]}" \
      "$(printf '%s' "${seconds[$profile:$peer]}" | median)" \
      "$(awk -v k="${rss[$profile:$peer]}" 'BEGIN { print k / 1024 }')" \
      "$seek" \
      "$(awk -v r="$ratio" 'BEGIN { if (r == "-") print r; else printf "%.2f", r }')" \
      "$against"
  done
done
