#!/bin/sh
# A kernel-sized input of real big-endian MIPS code: the cross toolchain's own
# shared libraries, concatenated in name order and cut to SIZE bytes.
#   realistic-kernel.sh LIBDIR SIZE OUT
set -eu
libdir=$1 size=$2 out=$3
: > "$out"
# Whole files until SIZE is reached (no reader closes a pipe on a writer).
find "$libdir" -maxdepth 1 -type f -name '*.so.*' | LC_ALL=C sort | while read -r lib; do
    [ "$(wc -c < "$out")" -ge "$size" ] && break
    cat "$lib" >> "$out"
done
[ "$(wc -c < "$out")" -ge "$size" ] || { echo "realistic-kernel.sh: $libdir holds fewer than $size bytes" >&2; rm -f "$out"; exit 1; }
truncate -s "$size" "$out"
