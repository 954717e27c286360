#!/usr/bin/env bash
# Times one command on a modelled drive: mounts build/drive_model (bench/drive_model.cpp)
# over FOLDER on a fresh mount point, runs COMMAND with every {} in it and its arguments
# made the mount point, unmounts, and prints the seconds the command took, the seeks the
# drive served and the bytes it read. The command runs in the current folder, its standard
# output to /dev/null; its status is the script's.
#   bash bench/drive.sh [MODEL OPTION...] PROFILE FOLDER COMMAND [ARG...]
#     PROFILE        hdd (8 ms a seek, 100 MB/s), optical (100 ms, 20 MB/s), or SEEK_MS:MBPS
#     MODEL OPTION   any option of the model before PROFILE, such as --eio=START-END
# For example, the image read whole, then an extraction with the default workers:
#   bash bench/drive.sh optical build/bench-data/drive/archive cat {}/DDS3.IMG
#   bash bench/drive.sh optical build/bench-data/drive/archive build/varnlake {} out
# Needs root (or a fusermount3 that lets this user mount) and /dev/fuse; the model is built
# with cmake -DVARNLAKE_BENCH=ON (libfuse3-dev: bash tools/install-deps bench). DRIVE_MODEL
# names another model program.
set -euo pipefail
model=${DRIVE_MODEL:-$(dirname "$0")/../build/drive_model}
options=()
while [ $# -gt 0 ] && [[ $1 == --* ]]; do
  options+=("$1")
  shift
done
if [ $# -lt 3 ]; then
  echo "usage: bash bench/drive.sh [MODEL OPTION...] hdd|optical|SEEK_MS:MBPS FOLDER" \
    "COMMAND [ARG...]" >&2
  exit 2
fi
case $1 in
  hdd | optical) options+=("--profile=$1") ;;
  *:*) options+=("--seek-ms=${1%%:*}" "--mbps=${1#*:}") ;;
  *)
    echo "$1 - NOT A PROFILE (hdd, optical or SEEK_MS:MBPS)" >&2
    exit 2
    ;;
esac
folder=$2
shift 2
if [ ! -x "$model" ]; then
  echo "$model - NOT BUILT (cmake -S . -B build -DVARNLAKE_BENCH=ON &&" \
    "cmake --build build --target drive_model)" >&2
  exit 1
fi

scratch=$(mktemp -d)
mnt=$scratch/mnt
mkdir "$mnt"
model_pid=
cleanup() {
  if [ -n "$model_pid" ]; then
    mountpoint -q "$mnt" && { fusermount3 -u "$mnt" 2>/dev/null || umount "$mnt"; }
    wait "$model_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

"$model" "${options[@]}" --stats="$scratch/stats" "$folder" "$mnt" 2>"$scratch/log" &
model_pid=$!
for ((tries = 0; tries < 200; ++tries)); do
  mountpoint -q "$mnt" && break
  if ! kill -0 "$model_pid" 2>/dev/null; then
    cat "$scratch/log" >&2
    model_pid=
    exit 1
  fi
  sleep 0.05
done
if ! mountpoint -q "$mnt"; then
  echo "$mnt - NOT MOUNTED BY THE MODEL" >&2
  exit 1
fi

command=()
for arg in "$@"; do command+=("${arg//\{\}/$mnt}"); done
start=$EPOCHREALTIME
status=0
"${command[@]}" >/dev/null || status=$?
end=$EPOCHREALTIME

fusermount3 -u "$mnt" 2>/dev/null || umount "$mnt"
wait "$model_pid" || { cat "$scratch/log" >&2 && exit 1; }
model_pid=
awk -v start="$start" -v end="$end" '
  { stat[$1] = $2 }
  END { printf "%.3f s  %d seeks  %d bytes\n", end - start, stat["seeks"], stat["bytes"] }' \
  "$scratch/stats"
exit "$status"
