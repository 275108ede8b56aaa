#!/bin/sh
# Makes the four background tracks of velmora/web/music from a seed: music_gen composes and renders
# them, Debian's lame encodes them (install it with `apt-get install lame`; the game and its tests do
# not need it). The same seed gives the same music.
#     tools/make_music.sh [seed] [build folder]
set -eu
SEED="${1:-brightwick-2026}"
BUILD="${2:-build}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$ROOT/velmora/web/music"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

cmake --build "$ROOT/$BUILD" --target music_gen
"$ROOT/$BUILD/music_gen" "$SEED" "$WORK"
mkdir -p "$OUT"
for name in space_ranger root_of_all_evil oldskool potential_rap; do
    lame --quiet --noreplaygain -b 128 --tt "$name" --ta "Brightwick" --tc "seed $SEED" \
        "$WORK/$name.wav" "$OUT/$name.mp3"
done
ls -l "$OUT"
