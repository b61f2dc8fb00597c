# Cross toolchain for the image: Debian's mips-linux-gnu compilers, used freestanding.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

include(${CMAKE_CURRENT_LIST_DIR}/settings.cmake)
set(CMAKE_C_COMPILER   ${BREVLON_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${BREVLON_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${BREVLON_CROSS_PREFIX}gcc)
set(CMAKE_OBJCOPY      ${BREVLON_CROSS_PREFIX}objcopy CACHE FILEPATH "")
set(CMAKE_LINKER       ${BREVLON_CROSS_PREFIX}ld CACHE FILEPATH "")
set(CMAKE_AR           ${BREVLON_CROSS_PREFIX}ar CACHE FILEPATH "")

# No start files or libraries exist for the image, so probe with a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# MIPS32r2 big-endian, absolute addressing: Debian's compilers default to PIC with
# abicalls, which would load addresses through a GOT that the image does not have.
set(BREVLON_ARCH_FLAGS "-march=mips32r2 -mtune=24kc -EB -mabi=32 -mno-abicalls -fno-pic -G0 -mno-check-zero-division")
set(BREVLON_FREESTANDING "-ffreestanding -nostdlib -fno-builtin -ffunction-sections -fdata-sections -fno-common")

set(CMAKE_C_FLAGS_INIT   "${BREVLON_ARCH_FLAGS} ${BREVLON_FREESTANDING}")
set(CMAKE_CXX_FLAGS_INIT "${BREVLON_ARCH_FLAGS} ${BREVLON_FREESTANDING} -fno-exceptions -fno-rtti -fno-use-cxa-atexit -fno-threadsafe-statics -fno-asynchronous-unwind-tables")
set(CMAKE_ASM_FLAGS_INIT "${BREVLON_ARCH_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
