#!/bin/sh
# A kernel-sized input of real big-endian MIPS code: the cross toolchain's own
# shared libraries, concatenated in name order and cut to SIZE bytes.
#   realistic-kernel.sh LIBDIR SIZE OUT
set -eu
libdir=$1 size=$2 out=$3
find "$libdir" -maxdepth 1 -type f -name '*.so.*' | LC_ALL=C sort | xargs cat | head -c "$size" > "$out"
[ "$(wc -c < "$out")" -eq "$size" ] || { echo "realistic-kernel.sh: $libdir holds fewer than $size bytes" >&2; exit 1; }
