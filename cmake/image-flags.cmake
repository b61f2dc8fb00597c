# The image's compiler and linker flags (target build). They are the project's
# own: whatever the environment (CFLAGS, CXXFLAGS, ASMFLAGS, LDFLAGS), the cache
# or a build type holds is replaced here, since a freestanding image has no
# runtime for a stack protector or a sanitizer. Included after project(), so an
# edit here reconfigures the target build and rebuilds the image.

# MIPS32r2 big-endian, absolute addressing: Debian's compilers default to PIC with
# abicalls, which would load addresses through a GOT that the image does not have.
set(arch_flags "-march=mips32r2 -mtune=24kc -EB -mabi=32 -mno-abicalls -fno-pic -G0 -mno-check-zero-division")
set(freestanding_flags "-ffreestanding -nostdlib -fno-builtin -ffunction-sections -fdata-sections -fno-common")
set(cxx_flags "-fno-exceptions -fno-rtti -fno-use-cxa-atexit -fno-threadsafe-statics -fno-asynchronous-unwind-tables")

set(CMAKE_C_FLAGS   "${arch_flags} ${freestanding_flags}")
set(CMAKE_CXX_FLAGS "${arch_flags} ${freestanding_flags} ${cxx_flags}")
set(CMAKE_ASM_FLAGS "${arch_flags}")
set(CMAKE_EXE_LINKER_FLAGS "")
set(CMAKE_STATIC_LINKER_FLAGS "")

# No build type adds flags of its own, under single- or multi-config generators.
set(configs DEBUG RELEASE RELWITHDEBINFO MINSIZEREL ${CMAKE_BUILD_TYPE} ${CMAKE_CONFIGURATION_TYPES})
list(TRANSFORM configs TOUPPER)
list(REMOVE_DUPLICATES configs)
foreach(config IN LISTS configs)
    foreach(kind C CXX ASM EXE_LINKER STATIC_LINKER)
        set(CMAKE_${kind}_FLAGS_${config} "")
    endforeach()
endforeach()

# The same options for every file of the image: -Os throughout (see loader/ for
# the decoder's measurements).
add_compile_options(-Os -g -Wall -Wextra)
