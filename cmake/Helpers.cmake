# zux2_add_library(<target> [QT] [SOURCES ...] [LIBS ...])
# A subsystem library made of every .cpp/.h of its folder (not of sub-folders).
function(zux2_add_library target)
    cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    if(NOT sources AND NOT ARG_SOURCES)
        return() # the folder has no code yet
    endif()
    add_library(${target} STATIC ${sources} ${ARG_SOURCES})
    if(ARG_QT)
        set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# Under ThreadSanitizer the libraries we link (Qt above all) are not instrumented: what their
# own code touches is not checked, so the malloc/memcmp/free they call is not either, or every
# test that starts a Qt thread reports Qt's internals.
set(ZUX2_TSAN_OPTIONS
    "ignore_noninstrumented_modules=1 suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")

# zux2_add_test(<name> SOURCES ... LIBS ... [TIMEOUT s] [QT] [LABELS ...])
# One GoogleTest program, run by CTest as one test; widget tests get the offscreen platform.
function(zux2_add_test name)
    cmake_parse_arguments(ARG "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock zux2_testsupport)
    # The time-out only ends a hung test: it is set for a machine whose every core is busy.
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 900)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZUX2_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZUX2_BINARY_DIR=${PROJECT_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp;TSAN_OPTIONS=${ZUX2_TSAN_OPTIONS}")
endfunction()

# zux2_add_fuzz(<name> TARGET_SOURCES ... [LIBS ...] [INCLUDES ...] [DEFINES ...] [CORPUS dir]
#               [CORPUS_TARGET target] [RUNS n])
# A fuzz target (LLVMFuzzerTestOneInput). The parser sources it names are compiled into the fuzz
# program itself under ASan/UBSan, so a bounded run in the suite checks them with the sanitizers
# even when the rest of the build has none. A fixed-seed mutation driver runs it for RUNS inputs;
# with -DZUX2_LIBFUZZER=ON and clang, a real libFuzzer binary <name>_libfuzzer is built as well,
# with the same include folders, definitions and libraries (the target zux2_libfuzzers builds
# them all). A corpus made by the build names the target that makes it (CORPUS_TARGET), so both
# programs have it wherever they are built; any other corpus is a folder of the source tree.
option(ZUX2_LIBFUZZER "Also build libFuzzer binaries (needs clang)" OFF)
if(ZUX2_LIBFUZZER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_custom_target(zux2_libfuzzers)
    # ccache hashes the command line, not the ignore list it names: the compiler gets a copy
    # named after the list's hash, so a changed list never brings back objects instrumented by
    # the old one. (configure_file reconfigures when the list changes.)
    file(SHA1 ${PROJECT_SOURCE_DIR}/tests/fuzz/coverage_ignore.txt ZUX2_COVERAGE_IGNORE_SHA1)
    string(SUBSTRING ${ZUX2_COVERAGE_IGNORE_SHA1} 0 16 ZUX2_COVERAGE_IGNORE_SHA1)
    set(ZUX2_COVERAGE_IGNORE ${CMAKE_BINARY_DIR}/coverage_ignore-${ZUX2_COVERAGE_IGNORE_SHA1}.txt)
    configure_file(${PROJECT_SOURCE_DIR}/tests/fuzz/coverage_ignore.txt ${ZUX2_COVERAGE_IGNORE}
        COPYONLY)
endif()
function(zux2_add_fuzz name)
    cmake_parse_arguments(ARG "" "CORPUS;CORPUS_TARGET;RUNS" "TARGET_SOURCES;LIBS;INCLUDES;DEFINES"
        ${ARGN})
    if(ARG_CORPUS AND NOT ARG_CORPUS_TARGET AND NOT IS_DIRECTORY ${ARG_CORPUS})
        message(FATAL_ERROR "${name}: no seed corpus ${ARG_CORPUS} (one made by the build names "
            "its target with CORPUS_TARGET)")
    endif()
    if(NOT ARG_RUNS)
        set(ARG_RUNS 20000)
    endif()
    set(programs ${name})
    add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzDriver.cpp ${ARG_TARGET_SOURCES})
    # ASan cannot share a program with TSan: a thread-sanitized build gives them its own flags
    # only. Any other build adds ASan/UBSan; naming a sanitizer the build already has is harmless.
    if(NOT SANITIZE MATCHES "thread")
        target_compile_options(${name} PRIVATE
            -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
        target_link_options(${name} PRIVATE -fsanitize=address,undefined)
    endif()
    if(TARGET zux2_libfuzzers)
        add_executable(${name}_libfuzzer ${ARG_TARGET_SOURCES})
        target_compile_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer,address,undefined
            -fsanitize-coverage-ignorelist=${ZUX2_COVERAGE_IGNORE})
        target_link_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
        # A changed ignore list changes the instrumentation: rebuild the objects.
        set_property(SOURCE ${ARG_TARGET_SOURCES} APPEND PROPERTY OBJECT_DEPENDS
            ${PROJECT_SOURCE_DIR}/tests/fuzz/coverage_ignore.txt)
        add_dependencies(zux2_libfuzzers ${name}_libfuzzer)
        list(APPEND programs ${name}_libfuzzer)
        # scripts/fuzz.sh reads "<name> <program> <corpus>" lines from libfuzzers.txt.
        set_property(GLOBAL APPEND PROPERTY ZUX2_LIBFUZZER_LINES
            "${name} $<TARGET_FILE:${name}_libfuzzer> ${ARG_CORPUS}\n")
    endif()
    foreach(program IN LISTS programs)
        target_include_directories(${program} PRIVATE
            ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests ${ARG_INCLUDES})
        target_compile_definitions(${program} PRIVATE ${ARG_DEFINES})
        target_link_libraries(${program} PRIVATE ${ARG_LIBS})
        if(ARG_CORPUS_TARGET)
            add_dependencies(${program} ${ARG_CORPUS_TARGET})
        endif()
    endforeach()
    set(corpus "")
    if(ARG_CORPUS)
        set(corpus ${ARG_CORPUS})
    endif()
    add_test(NAME ${name} COMMAND ${name} --runs=${ARG_RUNS} ${corpus})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=${ZUX2_TSAN_OPTIONS}")
endfunction()
