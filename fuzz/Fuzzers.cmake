# The libFuzzer harnesses (fuzz/), built by Clang as a project of their own in
# build/fuzz, and a short, seeded run of each as a CTest test.
#
# A longer run by hand, keeping what it finds in a corpus of its own:
#   mkdir -p corpus/decode corpus/lp_print
#   build/fuzz/fuzz_decode -max_total_time=600 -seed_inputs=@build/fuzz/seeds/decode/list corpus/decode
#   build/fuzz/fuzz_lp_print -max_total_time=600 -dict=fuzz/lp_print.dict \
#       -seed_inputs=@build/fuzz/seeds/lp_print/list corpus/lp_print
# A crash leaves its input as build/fuzz/artifacts/crash-* (from the tests)
# or ./crash-*; run the fuzzer on that file alone to replay it.

set(fuzz_source_dir ${CMAKE_CURRENT_LIST_DIR})
set(fuzz_binary_dir ${CMAKE_BINARY_DIR}/fuzz)

find_program(BREVLON_FUZZ_CXX NAMES clang++ clang++-14)
find_program(BREVLON_FUZZ_CC NAMES clang clang-14)
if(NOT BREVLON_FUZZ_CXX OR NOT BREVLON_FUZZ_CC)
    message(STATUS "Fuzzers: no clang/clang++, fuzzers skipped")
    return()
endif()

# libFuzzer and the sanitizers' runtimes come with libclang-rt-*-dev.
set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/fuzz-probe)
file(WRITE ${probe_dir}/probe.cpp
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
execute_process(
    COMMAND ${BREVLON_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${probe_dir}/probe.cpp -o ${probe_dir}/probe
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
if(NOT probe_result EQUAL 0)
    message(STATUS "Fuzzers: ${BREVLON_FUZZ_CXX} cannot link libFuzzer with ASan/UBSan, fuzzers skipped")
    return()
endif()

include(ExternalProject)
ExternalProject_Add(fuzzers
    SOURCE_DIR ${fuzz_source_dir}
    BINARY_DIR ${fuzz_binary_dir}
    CMAKE_ARGS
        -DCMAKE_CXX_COMPILER=${BREVLON_FUZZ_CXX}
        -DCMAKE_C_COMPILER=${BREVLON_FUZZ_CC}
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DBREVLON_LZMA_SDK_DIR=${BREVLON_LZMA_SDK_DIR}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${fuzz_binary_dir}/fuzz_lp_print ${fuzz_binary_dir}/fuzz_decode
    INSTALL_COMMAND "")

# Short and reproducible, about 10 s each: a fixed seed and run count, and the
# seeds as read-only inputs (no corpus directory, so nothing is written but
# crash artifacts).
file(MAKE_DIRECTORY ${fuzz_binary_dir}/artifacts)
set(fuzz_common_args -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix=${fuzz_binary_dir}/artifacts/)
add_test(NAME fuzz.lp_print
    COMMAND ${fuzz_binary_dir}/fuzz_lp_print ${fuzz_common_args} -runs=100000 -max_len=2048
        -dict=${fuzz_source_dir}/lp_print.dict -seed_inputs=@${fuzz_binary_dir}/seeds/lp_print/list)
add_test(NAME fuzz.decode
    COMMAND ${fuzz_binary_dir}/fuzz_decode ${fuzz_common_args} -runs=30000 -max_len=8192
        -seed_inputs=@${fuzz_binary_dir}/seeds/decode/list)
set_tests_properties(fuzz.lp_print fuzz.decode PROPERTIES TIMEOUT 120 LABELS fuzz)
