#!/usr/bin/env bash
# The disc image benchmark: `varnlake disc.iso out` (on the machine's default workers and on
# -j1) and `varnpack list --sums disc.iso` of this build against the landed build (below), on
# a disc image holding the disc workload's archive (bench generate DATA disc: 6,000 files,
# 1.3 GB, packed by varnpack), with a warm cache, into an empty folder. Each peer once a
# round, in an order shuffled every round (the same for every run of it), its output removed
# first. The first round checks that both builds unpack the same tree. Prints every round,
# then the median seconds of each peer and the medians of the ratios this build / landed
# within rounds.
#   bash bench/image.sh [DATA_DIR] [ROUNDS]   (default build/bench-data, 11 rounds)
# Builds build/varnlake and build/varnpack, and the landed ones (VARNLAKE_LANDED, a commit;
# by default the last before the disc image reader of src/disc) in build/bench-landed-image;
# makes the workload in DATA_DIR/disc once, as bench/run does, and DATA_DIR/image/disc.iso
# of it with xorriso (tools/install-deps bench installs it). Needs about 4 GB in DATA_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps bench
repo=$PWD
data=$(realpath -m "${1:-build/bench-data}")
rounds=${2:-11}
landed_commit=${VARNLAKE_LANDED:-62a6481}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARNLAKE_BENCH=ON >/dev/null
cmake --build build --target varnlake varnpack bench -j"$(nproc)" >/dev/null

landed=build/bench-landed-image
landed_hash=$(git rev-parse --verify "$landed_commit^{commit}")
if [ "$(cat "$landed/commit" 2>/dev/null)" != "$landed_hash" ] || [ ! -x "$landed/varnpack" ]; then
  echo "building the landed varnlake from $landed_commit"
  rm -rf "$landed-src" "$landed"
  mkdir -p "$landed-src"
  git archive "$landed_hash" | tar -x -C "$landed-src"
  cmake -S "$landed-src" -B "$landed" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DVARNLAKE_TESTS=OFF >/dev/null
  cmake --build "$landed" --target varnlake varnpack -j"$(nproc)" >/dev/null
  echo "$landed_hash" >"$landed/commit"
fi

dir=$data/disc
if [ ! -f "$dir/ready" ]; then
  echo "making the disc workload in $dir"
  rm -rf "$dir"
  mkdir -p "$dir/archive"
  build/bench generate "$data" disc
  build/varnpack pack "$dir/tree" "$dir/archive" | tail -1
  tar -cf "$dir/tree.tar" -C "$dir/tree" .
  build/bench manifest "$dir/archive" "$dir/manifest"
  touch "$dir/ready"
fi
iso=$data/image/disc.iso
if [ ! -f "$iso" ]; then
  mkdir -p "$data/image"
  xorriso -as mkisofs -quiet --norock -o "$iso.partial" "$dir/archive" 2>/dev/null
  mv "$iso.partial" "$iso"
fi

scratch=$(mktemp -d "$data/image.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

peers=(new landed new_j1 landed_j1 sums landed_sums)
declare -A names=([new]="varnlake" [landed]="varnlake, landed" [new_j1]="varnlake -j1"
  [landed_j1]="varnlake -j1, landed" [sums]="list --sums" [landed_sums]="list --sums, landed")
run_peer() {
  case $1 in
    new) "$repo/build/varnlake" "$iso" out >/dev/null ;;
    landed) "$repo/$landed/varnlake" "$iso" out >/dev/null ;;
    new_j1) "$repo/build/varnlake" "$iso" out -j1 >/dev/null ;;
    landed_j1) "$repo/$landed/varnlake" "$iso" out -j1 >/dev/null ;;
    sums) "$repo/build/varnpack" list --sums "$iso" >sums.txt ;;
    landed_sums) "$repo/$landed/varnpack" list --sums "$iso" >landed-sums.txt ;;
  esac
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "$(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 " GiB" }'), $(df -T "$data" | awk 'NR==2 {print $2}') under $data;" \
  "disc.iso of $(stat -c %s "$iso") bytes; landed $landed_commit ($landed_hash); $rounds rounds, warm; $(date)"
cat "$iso" >/dev/null
# A warm-up of each, which also checks that both give the same tree and sums.
run_peer new && mv out new-out
run_peer landed
diff -r new-out out >/dev/null || { echo "the builds unpack other trees" >&2 && exit 1; }
rm -rf new-out out log.txt
run_peer sums && run_peer landed_sums
cmp -s sums.txt landed-sums.txt || { echo "the builds give other sums" >&2 && exit 1; }

printf '%-5s' round
for peer in "${peers[@]}"; do printf ' %12s' "$peer"; done
printf '\n'
declare -A times=() ratios=()
for ((round = 0; round < rounds; ++round)); do
  declare -A this=()
  for peer in $(printf '%s\n' "${peers[@]}" | shuf --random-source=<(yes "$round")); do
    rm -rf out log.txt
    start=$EPOCHREALTIME
    run_peer "$peer"
    end=$EPOCHREALTIME
    this[$peer]=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    times[$peer]+="${this[$peer]}"$'\n'
  done
  printf '%-5s' "$round"
  for peer in "${peers[@]}"; do printf ' %12s' "${this[$peer]}"; done
  printf '\n'
  for pair in "new landed" "new_j1 landed_j1" "sums landed_sums"; do
    read -r a b <<<"$pair"
    ratios[$a]+="$(awk -v x="${this[$a]}" -v y="${this[$b]}" 'BEGIN { printf "%.4f", x / y }')"$'\n'
  done
  unset this
done
rm -rf out log.txt

echo
echo "medians of $rounds rounds; / landed the median of the ratios within rounds"
printf '%-24s %9s %9s %9s\n' peer "median s" "min s" "/ landed"
for peer in "${peers[@]}"; do
  ratio=-
  [ -n "${ratios[$peer]:-}" ] && ratio=$(printf '%s' "${ratios[$peer]}" | median | awk '{ printf "%.2f", $1 }')
  printf '%-24s %9.3f %9.3f %9s\n' "${names[$peer]}" "$(printf '%s' "${times[$peer]}" | median)" \
    "$(printf '%s' "${times[$peer]}" | sort -g | head -1)" "$ratio"
done
