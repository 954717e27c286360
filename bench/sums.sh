#!/usr/bin/env bash
# The sums benchmark: `varnpack list --sums` on the disc workload, at its default workers and
# on one (-j1), against sha256sum over the same tree unpacked by varnlake (`find | xargs
# sha256sum`, and `sha256sum -c` of the sums), with the plain read of the image (`cat`) as
# the floor. Run alternately, each peer once a
# round, first with a warm cache, then with a cold one: before each cold run the pages of
# what it reads are dropped from the cache (dd iflag=nocache, which needs no root), so that
# it reads from the disk. The sums are checked against the tree once, before the timing.
#   bash bench/sums.sh [DATA_DIR] [ROUNDS]   (default build/bench-data, 11 rounds)
# bench/run makes DATA_DIR/disc and builds build/varnlake and build/varnpack, then calls it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
data=$(realpath -m "${1:-build/bench-data}")
rounds=${2:-11}
disc=$data/disc
if [ ! -f "$disc/ready" ]; then
  echo "no disc workload in $disc: run bench/run first" >&2
  exit 1
fi

scratch=$(mktemp -d "$data/sums.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/out"
(cd "$scratch" && "$repo/build/varnlake" "$disc/archive" out >/dev/null)
rm "$scratch/log.txt"
build/varnpack list --sums "$disc/archive" >"$scratch/sums.txt"
(cd "$scratch/out" && sha256sum --quiet -c "$scratch/sums.txt")
files=$(wc -l <"$scratch/sums.txt")
bytes=$(find "$scratch/out" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')

# Drops what a peer reads from the cache.
drop_image() {
  dd if="$disc/archive/DDS3.IMG" iflag=nocache count=0 status=none
}
drop_tree() {
  find "$scratch/out" -type f -print0 | xargs -0 -I {} dd if={} iflag=nocache count=0 status=none
}

peers=(varnpack varnpack_j1 xargs_sha256sum sha256sum_c cat)
declare -A names=([varnpack]="varnpack list --sums" [varnpack_j1]="varnpack list --sums -j1"
  [xargs_sha256sum]="find | xargs sha256sum"
  [sha256sum_c]="sha256sum -c" [cat]="cat DDS3.IMG (the floor)")
run_peer() {
  case $1 in
    varnpack) build/varnpack list --sums "$disc/archive" >/dev/null ;;
    varnpack_j1) build/varnpack list --sums "$disc/archive" -j1 >/dev/null ;;
    xargs_sha256sum) (cd "$scratch/out" && find . -type f -print0 | xargs -0 sha256sum >/dev/null) ;;
    sha256sum_c) (cd "$scratch/out" && sha256sum --quiet -c "$scratch/sums.txt") ;;
    cat) cat "$disc/archive/DDS3.IMG" >/dev/null ;;
  esac
}
drop_for() {
  case $1 in
    varnpack | varnpack_j1 | cat) drop_image ;;
    *) drop_tree ;;
  esac
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "sums of the disc workload: $files files, $bytes bytes; $rounds rounds"
printf '%-6s %-26s %9s %9s %9s\n' cache peer "median s" "min s" "MB/s"
for cache in warm cold; do
  declare -A times=()
  if [ "$cache" = warm ]; then
    for peer in "${peers[@]}"; do run_peer "$peer"; done  # a warm-up, unmeasured
  fi
  for ((round = 0; round < rounds; ++round)); do
    for peer in "${peers[@]}"; do
      [ "$cache" = cold ] && drop_for "$peer"
      start=$EPOCHREALTIME
      run_peer "$peer"
      end=$EPOCHREALTIME
      times[$peer]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')"$'\n'
    done
  done
  for peer in "${peers[@]}"; do
    med=$(printf '%s' "${times[$peer]}" | median)
    min=$(printf '%s' "${times[$peer]}" | sort -g | head -1)
    printf '%-6s %-26s %9.3f %9.3f %9.0f\n' "$cache" "${names[$peer]}" "$med" "$min" \
      "$(awk -v b="$bytes" -v t="$med" 'BEGIN { print b / t / 1e6 }')"
    [ "$peer" = varnpack ] && sums=$med
    [ "$peer" = varnpack_j1 ] && one=$med
    [ "$peer" = xargs_sha256sum ] && xargs=$med
  done
  echo "$cache: list --sums / xargs sha256sum = $(awk -v a="$sums" -v b="$xargs" 'BEGIN { printf "%.2f", a / b }')," \
    "/ -j1 = $(awk -v a="$sums" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
  unset times
done
