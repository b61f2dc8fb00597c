# Settings that several parts of the build read; each is defined here only.
# Included by the top-level project, the cross toolchain file and the fuzzers'
# stand-alone project. These are cache defaults: a tree takes them on its first
# configure and keeps what it was configured with (-D on the command line
# changes it; an edit here does not reach an existing tree).
set(BREVLON_CROSS_PREFIX mips-linux-gnu- CACHE STRING
    "Prefix of the MIPS cross tools (Debian's gcc-mips-linux-gnu and binutils-mips-linux-gnu)")
set(BREVLON_LZMA_SDK_DIR /usr/include/lzma CACHE PATH
    "The LZMA SDK's C sources (Debian's lzma-dev)")
