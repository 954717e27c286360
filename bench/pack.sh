#!/usr/bin/env bash
# The packing benchmark: `varnpack pack` of each workload's tree (as bench/run makes them)
# with its default workers, on one (-j1), and the landed varnpack, against GNU tar packing
# the same tree (`tar -cf`) and the floor, one `cat` of every file into one file, and that
# floor on the disk (the `cat`, then `sync` of its file: varnpack puts both new files on
# the disk before it ends, which tar and the landed varnpack do not). Each peer
# once a round, in an order shuffled every round (the same for every run of it), into an
# emptied folder after what earlier runs left was written back; warm, or cold (the page
# cache dropped before every run, disc and small only; needs root). The archives of the
# varnpack peers are checked to be the same once, before the timing.
#   bash bench/pack.sh [DATA_DIR] [ROUNDS] [warm|cold]   (default build/bench-data, 7, warm)
# bench/run makes the workloads in DATA_DIR and builds build/varnpack and the landed one.
set -euo pipefail
cd "$(dirname "$0")/.."
data=$(realpath -m "${1:-build/bench-data}")
rounds=${2:-7}
cache=${3:-warm}
landed=build/bench-landed/varnpack
for program in build/varnpack "$landed"; do
  if [ ! -x "$program" ]; then
    echo "no $program: run bench/run first" >&2
    exit 1
  fi
done

drop_caches() {
  sync
  echo 3 2>/dev/null >/proc/sys/vm/drop_caches
}
workloads=(disc small large)
if [ "$cache" = cold ]; then
  if ! drop_caches; then
    echo "note: this machine does not let the page cache be dropped: no cold runs"
    exit 0
  fi
  workloads=(disc small)
fi

scratch=$(mktemp -d "$data/pack.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

peers=(varnpack varnpack_j1 landed tar cat cat_sync)
declare -A names=([varnpack]="varnpack pack" [varnpack_j1]="varnpack pack -j1"
  [landed]="landed varnpack pack" [tar]="tar -cf" [cat]="cat into one file (floor)"
  [cat_sync]="cat, then sync of the file")
run_peer() {
  local tree=$1 out=$2
  case $3 in
    varnpack) build/varnpack pack "$tree" "$out" >/dev/null ;;
    varnpack_j1) build/varnpack pack "$tree" "$out" -j1 >/dev/null ;;
    landed) "$landed" pack "$tree" "$out" >/dev/null ;;
    tar) tar -cf "$out/tree.tar" -C "$tree" . ;;
    cat) (cd "$tree" && find . -type f -print0 | xargs -0 cat >"$out/one") ;;
    cat_sync) (cd "$tree" && find . -type f -print0 | xargs -0 cat >"$out/one") &&
      sync "$out/one" ;;
  esac
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "$(nproc) cores; packing, $cache, $rounds rounds"
printf '%-6s %-28s %9s %9s %9s %9s\n' tree peer "median s" "min s" "/ floor" "/ on disk"
for workload in "${workloads[@]}"; do
  tree=$data/$workload/tree
  if [ ! -f "$data/$workload/ready" ]; then
    echo "no $workload workload in $data: run bench/run first" >&2
    exit 1
  fi
  for peer in varnpack varnpack_j1 landed; do
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    run_peer "$tree" "$scratch/out" "$peer"
    cat "$scratch/out/DDS3.DDT" "$scratch/out/DDS3.IMG" | sha256sum >"$scratch/$peer.sum"
  done
  cmp -s "$scratch/varnpack.sum" "$scratch/varnpack_j1.sum" ||
    { echo "varnpack packs $workload otherwise on one worker" >&2 && exit 1; }
  cmp -s "$scratch/varnpack.sum" "$scratch/landed.sum" ||
    { echo "varnpack packs $workload otherwise than the landed one" >&2 && exit 1; }
  declare -A times=()
  for ((round = 0; round < rounds; ++round)); do
    for peer in $(printf '%s\n' "${peers[@]}" | shuf --random-source=<(yes "$round")); do
      rm -rf "$scratch/out" && mkdir "$scratch/out"
      if [ "$cache" = cold ]; then drop_caches; else sync; fi
      start=$EPOCHREALTIME
      run_peer "$tree" "$scratch/out" "$peer"
      end=$EPOCHREALTIME
      times[$peer]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')"$'\n'
    done
  done
  floor=$(printf '%s' "${times[cat]}" | median)
  on_disk=$(printf '%s' "${times[cat_sync]}" | median)
  for peer in "${peers[@]}"; do
    med=$(printf '%s' "${times[$peer]}" | median)
    min=$(printf '%s' "${times[$peer]}" | sort -g | head -1)
    printf '%-6s %-28s %9.3f %9.3f %9.2f %9.2f\n' "$workload" "${names[$peer]}" "$med" "$min" \
      "$(awk -v a="$med" -v b="$floor" 'BEGIN { print a / b }')" \
      "$(awk -v a="$med" -v b="$on_disk" 'BEGIN { print a / b }')"
  done
  unset times
done
