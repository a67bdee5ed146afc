#!/bin/sh
# Compares the Lanczos stretch of a 24-megapixel picture to fit 1920 x 1080
# with `vips resize` (lanczos3) and ImageMagick's `convert -filter Lanczos
# -resize`, on one thread and on all, and prints the ratios (theirs / ours:
# above 1 means ours is faster). The others read their own uncompressed
# formats (.v, .mpc) so that no JPEG decoding is timed; their times still
# include starting the program and reading the picture, so a pass that
# only reads it (vips avg, convert to null:) is timed too and taken off
# ("net").
#
#   bench/compare-resize.sh [path/to/pellatrix_bench]
set -eu
BENCH=${1:-build/bench/pellatrix_bench}
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT INT TERM

"$BENCH" --write-picture "$DIR/photo.jpg" 2>/dev/null
OURS=$("$BENCH" --resize "$DIR/photo.jpg" 1920 1080 2>/dev/null)
OURS_1=$(echo "$OURS" | awk '$1 == "lanczos_1" { print $2 }')
OURS_ALL=$(echo "$OURS" | awk '$1 == "lanczos_all" { print $2 }')
echo "ours: Lanczos on 1 thread ${OURS_1} ms, on all threads ${OURS_ALL} ms"

# Best of three runs of a command, in milliseconds.
best_ms() {
    best=""
    for _ in 1 2 3; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        ms=$(( (end - start) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

if command -v vips >/dev/null 2>&1; then
    vips copy "$DIR/photo.jpg" "$DIR/photo.v"
    SCALE=$(awk 'BEGIN { printf "%.6f", 1080 / 4000 }')
    V1=$(VIPS_CONCURRENCY=1 best_ms vips resize "$DIR/photo.v" "$DIR/out.v" "$SCALE" --kernel lanczos3)
    VALL=$(best_ms vips resize "$DIR/photo.v" "$DIR/out.v" "$SCALE" --kernel lanczos3)
    VCOPY=$(best_ms vips avg "$DIR/photo.v")
    echo "vips resize lanczos3: 1 thread ${V1} ms, all threads ${VALL} ms; reading alone (vips avg) ${VCOPY} ms"
    echo "RATIO vips / ours, 1 thread: $(ratio "$V1" "$OURS_1"); all threads: $(ratio "$VALL" "$OURS_ALL") (target at least 1)"
    echo "RATIO vips net / ours, 1 thread: $(ratio $((V1 - VCOPY)) "$OURS_1"); all threads: $(ratio $((VALL - VCOPY)) "$OURS_ALL")"
else
    echo "vips is not installed"
fi

if command -v convert >/dev/null 2>&1; then
    convert "$DIR/photo.jpg" "$DIR/photo.mpc"
    M1=$(MAGICK_THREAD_LIMIT=1 best_ms convert "$DIR/photo.mpc" -filter Lanczos -resize 1920x1080 null:)
    MALL=$(best_ms convert "$DIR/photo.mpc" -filter Lanczos -resize 1920x1080 null:)
    MCOPY=$(best_ms convert "$DIR/photo.mpc" null:)
    echo "ImageMagick Lanczos: 1 thread ${M1} ms, all threads ${MALL} ms; reading alone ${MCOPY} ms"
    echo "RATIO ImageMagick / ours, 1 thread: $(ratio "$M1" "$OURS_1"); all threads: $(ratio "$MALL" "$OURS_ALL")"
    echo "RATIO ImageMagick net / ours, 1 thread: $(ratio $((M1 - MCOPY)) "$OURS_1"); all threads: $(ratio $((MALL - MCOPY)) "$OURS_ALL")"
else
    echo "ImageMagick is not installed"
fi
