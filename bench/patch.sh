#!/usr/bin/env bash
# The patch benchmark: `varnpack patch DISC.ISO CHANGED NEW.ISO` of a disc image of about
# 4 GiB whose archive's DDS3.IMG is about 1 GiB, CHANGED one file of the middle of the image
# with four bytes changed, against its floor: `cp --reflink=auto` of the image plus `varnpack
# pack CHANGED DEST --like DISC.ISO`, which writes the same new archive into a folder; on a
# file system with reflinks (btrfs, XFS) `cp --reflink=always` of the image and the changed
# file written over the copy at its place, put on the disk (dd conv=notrunc,fsync). Each
# peer once a round, in an order shuffled every round (the same for every run of it), with
# its output removed and what earlier runs left written back (`sync`) first, with a warm
# cache. The first round checks that NEW.ISO's DDS3.DDT and DDS3.IMG are DEST's, that NEW.ISO
# differs from DISC.ISO in the changed bytes alone, and that varnlake unpacks NEW.ISO into the
# tree with the one file changed, and tells how many of NEW.ISO's bytes share no block with
# another file (btrfs filesystem du; on XFS the extents xfs_io's fiemap does not flag as
# shared; elsewhere all of them). Prints every round, then the median seconds of each peer
# and the median of the ratios patch / floor within rounds. To run it on btrfs or XFS, name
# a DATA_DIR there: a loop-mounted image of 24 GB does (mkfs.btrfs, mkfs.xfs -m reflink=1).
# Needs btrfs-progs and xfsprogs for the sharing on those (tools/install-deps bench).
#   bash bench/patch.sh [DATA_DIR] [ROUNDS]   (default build/bench-data, 5 rounds)
# Builds build/varnlake and build/varnpack and makes its workload in DATA_DIR/patch once:
# the tree (bench generate DATA patch: 256 files of 2-6 MiB in 16 folders, about 1 GiB),
# packed by varnpack, and disc.iso (xorriso -as mkisofs): SYSTEM.CNF, the executable,
# DDS3.DDT, DDS3.IMG and a movie of 3 GiB after them, in that order. Needs about 16 GB in
# DATA_DIR, and xorriso (tools/install-deps bench installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps bench
repo=$PWD
data=$(realpath -m "${1:-build/bench-data}")
rounds=${2:-5}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARNLAKE_BENCH=ON >/dev/null
cmake --build build --target varnlake varnpack bench -j"$(nproc)" >/dev/null

dir=$data/patch
if [ ! -f "$dir/ready" ]; then
  echo "making the patch workload in $dir"
  rm -rf "$dir"
  mkdir -p "$dir"
  build/bench generate "$data" patch
  build/varnpack pack "$dir/tree" "$dir/disc" | tail -1
  printf 'BOOT2 = cdrom0:\\SLUS_209.99;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n' >"$dir/disc/SYSTEM.CNF"
  # The higher the weight, the lower the file's sectors; the movie, unweighted, comes last.
  xorriso -as mkisofs -quiet --norock --sort-weight 4 /SYSTEM.CNF \
    --sort-weight 3 /SLUS_209.99 --sort-weight 2 /DDS3.DDT --sort-weight 1 /DDS3.IMG \
    -o "$dir/disc.iso.partial" "$dir/disc" 2>"$dir/xorriso.log" ||
    { cat "$dir/xorriso.log" >&2 && exit 1; }
  rm -r "$dir/disc" "$dir/xorriso.log"
  mv "$dir/disc.iso.partial" "$dir/disc.iso"
  # CHANGED: the file in the middle of the image's order, four bytes changed, at its path.
  listed=$(build/varnpack list "$dir/disc.iso")
  count=$(tail -1 <<<"$listed" | awk '{ print $1 }')
  middle=$(sed -n "$((count / 2 + 1))p" <<<"$listed" | awk '{ print $4 }')
  middle=${middle//\\//}
  middle=${middle#/}
  mkdir -p "$dir/changed/${middle%/*}"
  cp "$dir/tree/$middle" "$dir/changed/$middle"
  printf 'varn' | dd of="$dir/changed/$middle" bs=1 seek=100 conv=notrunc status=none
  touch "$dir/ready"
fi
changed=$(cd "$dir/changed" && find . -type f -printf '%P\n')

scratch=$(mktemp -d "$data/patch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

fstype=$(df -T "$data" | awk 'NR==2 {print $2}')
reflinks=
cp_reflink=auto
case $fstype in btrfs | xfs) reflinks=yes cp_reflink=always ;; esac

# Where the changed file's bytes are in disc.iso: DDS3.IMG's first sector, and the file's
# start in DDS3.IMG (varnpack list's first column).
image_sector=$(xorriso -indev "$dir/disc.iso" -find /DDS3.IMG -exec report_lba 2>/dev/null |
  awk -F"[ ,']+" '/^File data lba/ { print $5 }')
changed_start=$("$repo/build/varnpack" list "$dir/disc.iso" |
  awk -v p="\\${changed//\//\\\\}" '$4 == p { print $1 }')
changed_offset=$((image_sector * 2048 + changed_start))

if [ -n "$reflinks" ]; then
  peers=(patch cp write)
  declare -A names=([patch]="varnpack patch" [cp]="cp --reflink=always"
    [write]="cp + the changed file" [floor]="cp + the changed file (floor)")
  declare -A outputs=([patch]="new.iso new.iso.partial" [cp]=copy.iso [write]=written.iso)
else
  peers=(patch cp like)
  declare -A names=([patch]="varnpack patch" [cp]="cp --reflink=auto"
    [like]="varnpack pack --like" [floor]="cp + pack --like (floor)")
  declare -A outputs=([patch]="new.iso new.iso.partial" [cp]=copy.iso [like]=dest)
fi
run_peer() {
  case $1 in
    patch) "$repo/build/varnpack" patch "$dir/disc.iso" "$dir/changed" new.iso >patch.txt ;;
    cp) cp --reflink="$cp_reflink" "$dir/disc.iso" copy.iso ;;
    like) "$repo/build/varnpack" pack "$dir/changed" dest --like "$dir/disc.iso" >/dev/null ;;
    write)
      cp --reflink=always "$dir/disc.iso" written.iso
      dd if="$dir/changed/$changed" of=written.iso bs=1M seek="$changed_offset" \
        oflag=seek_bytes conv=notrunc,fsync status=none
      ;;
  esac
}

# The bytes of the file $1 that share no block with another file.
exclusive_bytes() {
  case $fstype in
    btrfs) btrfs filesystem du --raw -s "$1" | awk 'NR == 2 { print $2 }' ;;
    xfs)
      # fiemap's flags in hex; 0x2000 is a shared extent.
      xfs_io -r -c 'fiemap -v' "$1" | awk 'NR > 2 && $3 != "hole" {
        f = $NF; sub(/^0x/, "", f); d = length(f) >= 4 ? substr(f, length(f) - 3, 1) : "0"
        if (index("2367abef", d) == 0) bytes += $4 * 512 } END { print bytes + 0 }' ;;
    *) stat -c %s "$1" ;;
  esac
}

# Ends the bench where what the first round made is not what it should be.
check_outputs() {
  local member
  for member in DDS3.DDT DDS3.IMG; do
    rm -f "$member"
    xorriso -osirrox on -indev new.iso -extract "/$member" "$member" 2>/dev/null
    cmp -s "$member" "dest/$member" ||
      { echo "new.iso's $member is not pack --like's" >&2 && exit 1; }
    rm -f "$member"
  done
  if [ "$(cmp -l "$dir/disc.iso" new.iso | wc -l)" != \
    "$(cmp -l "$dir/tree/$changed" "$dir/changed/$changed" | wc -l)" ]; then
    echo "new.iso differs from disc.iso in more than the changed file's bytes" >&2
    exit 1
  fi
  mkdir out
  local said
  said=$("$repo/build/varnlake" new.iso out 2>&1 >/dev/null) ||
    { echo "varnlake cannot unpack new.iso: $said" >&2 && exit 1; }
  { diff -rq -x "${changed##*/}" out "$dir/tree" && cmp "out/$changed" "$dir/changed/$changed"; } \
    >/dev/null || { echo "varnlake unpacks another tree from new.iso" >&2 && exit 1; }
  rm -rf out log.txt
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

iso_bytes=$(stat -c %s "$dir/disc.iso")
# The image's files by their sectors, "NAME FIRST-LAST" each; the archive is not the last.
layout=$(xorriso -indev "$dir/disc.iso" -find / -type f -exec report_lba 2>/dev/null |
  awk -F"[ ,']+" '/^File data lba/ { print $5, $5 + $6 - 1, $8 }' | sort -n |
  awk '{ printf "%s %s-%s\n", substr($3, 2), $1, $2 }')
if [ "$(tail -1 <<<"$layout" | cut -d' ' -f1)" != MOVIE.PSS ]; then
  echo "disc.iso does not end with the movie: $layout" >&2
  exit 1
fi
echo "$(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 " GiB of memory, " $7 " GiB available" }')" \
  "against the image's $(awk -v b="$iso_bytes" 'BEGIN { printf "%.1f", b / 2 ^ 30 }') GiB;" \
  "$(df -T "$data" | awk 'NR==2 {print $2}') under $data; $(date)"
echo "disc.iso: $iso_bytes bytes; sectors $(paste -sd, <<<"$layout" | sed 's/,/, /g')"
echo "changed: $changed; $rounds rounds, warm"
cat "$dir/disc.iso" "$dir/changed/$changed" >/dev/null

printf '%-5s %9s %9s %9s %9s %9s\n' round patch cp "${peers[2]}" floor "/ floor"
declare -A times=()
ratios="" goals=""
for ((round = 0; round < rounds; ++round)); do
  declare -A this=()
  for peer in $(printf '%s\n' "${peers[@]}" | shuf --random-source=<(yes "$round")); do
    # shellcheck disable=SC2086  # the outputs are a list of names
    rm -rf ${outputs[$peer]}
    sync
    start=$EPOCHREALTIME
    run_peer "$peer"
    end=$EPOCHREALTIME
    this[$peer]=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    times[$peer]+="${this[$peer]}"$'\n'
  done
  if [ -n "$reflinks" ]; then
    floor=${this[write]}
  else
    floor=$(awk -v a="${this[cp]}" -v b="${this[like]}" 'BEGIN { printf "%.3f", a + b }')
  fi
  times[floor]+="$floor"$'\n'
  ratio=$(awk -v a="${this[patch]}" -v b="$floor" 'BEGIN { printf "%.4f", a / b }')
  ratios+="$ratio"$'\n'
  if [ -n "$reflinks" ]; then
    goal=$(awk -v a="${this[patch]}" -v w="$floor" 'BEGIN { printf "%.4f", a / (1.10 * w) }')
  else
    goal=$(awk -v a="${this[patch]}" -v c="${this[cp]}" -v l="${this[like]}" \
      'BEGIN { printf "%.4f", a / (1.10 * c + l) }')
  fi
  goals+="$goal"$'\n'
  printf '%-5s %9s %9s %9s %9s %9.2f\n' "$round" "${this[patch]}" "${this[cp]}" \
    "${this[${peers[2]}]}" "$floor" "$ratio"
  if [ "$round" = 0 ]; then
    [ -n "$reflinks" ] || check_outputs
    grep -v '^\[' patch.txt | sed 's/^/  patch: /'  # its lines but the progress
    sync
    sharing="new.iso: $(exclusive_bytes new.iso) of its $(stat -c %s new.iso) bytes share no block"
    sharing+=" with another file ($fstype); the changed file has $(stat -c %s "$dir/changed/$changed")"
    [ -z "$reflinks" ] || sharing+="; cp + the changed file: $(exclusive_bytes written.iso)"
    echo "  $sharing"
  fi
  unset this
done
rm -rf new.iso copy.iso dest written.iso

echo
echo "medians of $rounds rounds; / floor the median of the ratios within rounds"
printf '%-26s %9s %9s\n' peer "median s" "min s"
for peer in patch cp "${peers[2]}" floor; do
  printf '%-26s %9.3f %9.3f\n' "${names[$peer]}" "$(printf '%s' "${times[$peer]}" | median)" \
    "$(printf '%s' "${times[$peer]}" | sort -g | head -1)"
done
echo "patch / floor: $(printf '%s' "$ratios" | median | awk '{ printf "%.2f", $1 }');" \
  "patch / ($(if [ -n "$reflinks" ]; then echo "1.10 (cp + the changed file)"; else echo "1.10 cp + pack --like"; fi)):" \
  "$(printf '%s' "$goals" | median | awk '{ printf "%.2f", $1 }')"
