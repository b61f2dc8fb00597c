#!/bin/sh
# Link the loader's code with a payload stream and pack the result.
#   pack-image.sh CROSS_PREFIX LDSCRIPT CONTAINER_LDSCRIPT CODE_OBJECT PAYLOAD OUTDIR
# Leaves in OUTDIR: loader-link.elf (linked at LINK_BASE, all symbols),
# loader.bin (the flat image) and loader.elf (the boot monitor's container).
set -eu
cross=$1 ldscript=$2 container_ldscript=$3 code=$4 payload=$5 out=$6
work=$out/pack.tmp
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# The payload as a read-only data section of its own.
cp "$payload" "$work/payload.lzma"
(cd "$work" && "${cross}objcopy" -I binary -O elf32-tradbigmips -B mips \
    --rename-section .data=.payload,alloc,load,readonly,data,contents \
    payload.lzma payload.o)

# Every section of the objects must be placed or discarded by name: ld names
# any other ("unplaced orphan section") and fails.
"${cross}ld" -T "$ldscript" --gc-sections -nostdlib --orphan-handling=error \
    -o "$out/loader-link.elf" "$code" "$work/payload.o"
"${cross}objcopy" -O binary -j .text -j image_strings -j payload \
    "$out/loader-link.elf" "$work/loader.bin"

# The container: GNU ld's binary input names the image _binary_loader_bin_*;
# its data section becomes the code section.
(cd "$work" && "${cross}ld" -r -b binary -o image.o loader.bin &&
    "${cross}objcopy" --rename-section .data=.text,alloc,load,readonly,code,contents image.o)
"${cross}ld" -T "$container_ldscript" -z max-page-size=0x10000 -z noseparate-code -nostdlib \
    --orphan-handling=error -o "$out/loader.elf" "$work/image.o"

mv "$work/loader.bin" "$out/loader.bin"
