# Cross toolchain for the image: Debian's mips-linux-gnu compilers and binutils,
# used freestanding. This file names the tools only.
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

# The image's flags are the project's own, in cmake/image-flags.cmake.

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
