#!/usr/bin/env bash
# The drive benchmark: an archive read through the drive model (bench/drive.sh), on the hdd
# and the optical profile, by `cat` of its image (one pass, the floor), by varnlake with its
# default workers and by varnlake -j1. Every run gets a fresh mount, so nothing it reads
# comes from the page cache, and writes into an emptied folder; the trees varnlake unpacks
# are checked against the workload's tree in the first round. Prints the seconds and the
# seeks of every run.
#   bash bench/drive_bench.sh [DATA_DIR] [ROUNDS]   (default build/bench-data, 1)
# Makes the drive workload in DATA_DIR/drive once (bench generate DATA drive, packed by
# varnpack: 800 files in 40 folders, about 100 MB). Needs root and /dev/fuse; a round takes
# about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps bench
data=$(realpath -m "${1:-build/bench-data}")
rounds=${2:-1}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARNLAKE_BENCH=ON >/dev/null
cmake --build build --target varnlake varnpack bench drive_model -j"$(nproc)" >/dev/null

dir=$data/drive
if [ ! -f "$dir/ready" ]; then
  echo "making the drive workload in $dir"
  rm -rf "$dir"
  mkdir -p "$dir/archive"
  build/bench generate "$data" drive
  build/varnpack pack "$dir/tree" "$dir/archive" | tail -1
  touch "$dir/ready"
fi
# The model reads the archive's files from the page cache, never slower than the drive.
cat "$dir/archive/DDS3.DDT" "$dir/archive/DDS3.IMG" >/dev/null

repo=$PWD
varnlake=$repo/build/varnlake
scratch=$(mktemp -d "$data/drive.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

peers=(cat varnlake varnlake_j1)
declare -A names=([cat]="cat DDS3.IMG" [varnlake]="varnlake" [varnlake_j1]="varnlake -j1")
# Prints drive.sh's line: seconds, seeks, bytes.
run_peer() {
  local on=(bash "$repo/bench/drive.sh" "$1" "$dir/archive")
  case $2 in
    cat) "${on[@]}" cat {}/DDS3.IMG ;;
    varnlake) "${on[@]}" "$varnlake" {} out ;;
    varnlake_j1) "${on[@]}" "$varnlake" {} out -j1 ;;
  esac
}

image_bytes=$(stat -c %s "$dir/archive/DDS3.IMG")
echo "$(nproc) cores; the drive workload, an image of $image_bytes bytes; $rounds rounds"
printf '%-8s %-14s %9s %7s\n' profile peer seconds seeks
for ((round = 0; round < rounds; ++round)); do
  for profile in hdd optical; do
    for peer in "${peers[@]}"; do
      rm -rf out log.txt
      line=$(run_peer "$profile" "$peer")
      read -r seconds _ seeks _ <<<"$line"
      printf '%-8s %-14s %9s %7s\n' "$profile" "${names[$peer]}" "$seconds" "$seeks"
      if [ "$round" = 0 ] && [ "$peer" != cat ] && ! diff -rq out "$dir/tree" >/dev/null; then
        echo "${names[$peer]} on $profile unpacks another tree than the workload's" >&2
        exit 1
      fi
    done
  done
done
