# Builds fuzz/ with clang (libFuzzer needs it; the main build uses g++) and
# registers the corpus regression runs with CTest.
include(ExternalProject)

find_program(PLOM_CLANGXX clang++)
find_program(PLOM_CLANG clang)

if(NOT PLOM_CLANGXX OR NOT PLOM_CLANG)
    message(STATUS "clang not found: the IPC fuzz target is not built")
    return()
endif()

set(PLOM_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)

set(PLOM_FUZZ_LAUNCHER_ARGS)
if(PLOM_CCACHE)
    set(PLOM_FUZZ_LAUNCHER_ARGS
        -DCMAKE_C_COMPILER_LAUNCHER=${PLOM_CCACHE}
        -DCMAKE_CXX_COMPILER_LAUNCHER=${PLOM_CCACHE})
endif()

ExternalProject_Add(plom_fuzzers
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/fuzz
    BINARY_DIR ${PLOM_FUZZ_BINARY_DIR}
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DCMAKE_C_COMPILER=${PLOM_CLANG}
        -DCMAKE_CXX_COMPILER=${PLOM_CLANGXX}
        ${PLOM_FUZZ_LAUNCHER_ARGS}
    BUILD_ALWAYS ON          # the sub-build decides what is out of date
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)

set(PLOM_IPC_FUZZER ${PLOM_FUZZ_BINARY_DIR}/ipc_wire_fuzzer)
set(PLOM_IPC_FUZZ_CORPUS ${PROJECT_SOURCE_DIR}/fuzz/corpus/ipc_wire)

# Every seed once: a crash found earlier and added to the corpus stays fixed.
add_test(NAME IpcWireFuzzer.SeedCorpus
    COMMAND ${PLOM_IPC_FUZZER} -runs=0 ${PLOM_IPC_FUZZ_CORPUS})

# A short bounded run from the seeds, writing nothing into the source tree.
# New inputs go to a scratch folder that is emptied first.
set(PLOM_IPC_FUZZ_WORK ${CMAKE_CURRENT_BINARY_DIR}/ipc_fuzz_work)
add_test(NAME IpcWireFuzzer.ShortRun
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$0\" -runs=30000 -max_total_time=20 -max_len=4096 -rss_limit_mb=1024 -artifact_prefix=\"$1/\" \"$1\" \"$2\""
            ${PLOM_IPC_FUZZER} ${PLOM_IPC_FUZZ_WORK} ${PLOM_IPC_FUZZ_CORPUS})

set_tests_properties(IpcWireFuzzer.SeedCorpus IpcWireFuzzer.ShortRun PROPERTIES TIMEOUT 120)
