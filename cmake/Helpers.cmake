# The SDK that `cmake --install` lays out; the build folders of both targets
# install into the same prefix, <arch> being x86 or x64:
#   include/gameruntime/          the public headers, the same for both targets
#                                 (a folder of their own, so that a game's own
#                                 Random.h is never replaced)
#   testing/include/gameruntime/  test-only headers (GameRuntime::testing)
#   bin/<arch>/                   the DLLs, stripped
#   lib/<arch>/                   import libraries
#   lib/cmake/GameRuntime/        the package: one imported target per DLL, for
#                                 the target of the toolchain a game uses
#   debug/<arch>/                 the DLLs' symbols, linked to them by name
#   tools/                        the cross toolchain files of both targets,
#                                 run-game.sh and the emulated machine it may
#                                 need for 32-bit programs (vm-run.sh)
set(SDK_INCLUDE_DIR include/gameruntime)
set(SDK_TESTING_INCLUDE_DIR testing/include/gameruntime)
set(SDK_PACKAGE_DIR lib/cmake/GameRuntime)
set(SDK_BIN_DIR bin/${GAMERUNTIME_ARCH})
set(SDK_LIB_DIR lib/${GAMERUNTIME_ARCH})
set(SDK_DEBUG_DIR debug/${GAMERUNTIME_ARCH})

# install_sdk_headers(<header>...)
# Public headers go to include/gameruntime/. Test-only headers (*_testctl.h)
# go to the testing folder instead, their includes of SDK headers rewritten
# to <gameruntime/...> since the headers they name are not beside them.
function(install_sdk_headers)
    foreach(header ${ARGN})
        get_filename_component(file ${header} NAME)
        if(file MATCHES "_testctl\\.h$")
            file(READ ${header} text)
            string(REGEX REPLACE "#include \"([^\"]+)\"" "#include <gameruntime/\\1>" text "${text}")
            set(copy ${CMAKE_BINARY_DIR}/sdk-testing/${file})
            file(CONFIGURE OUTPUT ${copy} CONTENT "${text}" @ONLY)
            install(FILES ${copy} DESTINATION ${SDK_TESTING_INCLUDE_DIR})
        else()
            install(FILES ${header} DESTINATION ${SDK_INCLUDE_DIR})
        endif()
    endforeach()
endfunction()

# add_runtime_dll(<name> BUILD_DEFINE <define> SOURCES ... [LIBS ...] [HEADERS ...])
# A DLL of the runtime: <define> (e.g. CORE_BUILD) is set while building it so
# that its export macro exports. The DLL (stripped), its import library and
# HEADERS are installed into the SDK, and the package gets an imported target
# GameRuntime::<name> for it that carries what a game needs to link it.
function(add_runtime_dll name)
    cmake_parse_arguments(A "" "BUILD_DEFINE" "SOURCES;LIBS;HEADERS" ${ARGN})
    add_library(${name} SHARED ${A_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_compile_definitions(${name} PRIVATE ${A_BUILD_DEFINE})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
        $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/code/interfaces>
        $<INSTALL_INTERFACE:include>)
    # A game linked without the static runtime imports libstdc++-6.dll, which
    # is not there: it exits with code 53 and no message.
    target_link_options(${name} INTERFACE ${RUNTIME_STATIC})
    if(A_LIBS)
        target_link_libraries(${name} PUBLIC ${A_LIBS})
    endif()
    install(TARGETS ${name} EXPORT GameRuntimeTargets RUNTIME DESTINATION ${SDK_BIN_DIR} ARCHIVE DESTINATION ${SDK_LIB_DIR})
    install(CODE "strip_sdk_dll(\"\${CMAKE_INSTALL_PREFIX}/${SDK_BIN_DIR}/$<TARGET_FILE_NAME:${name}>\")")
    if(A_HEADERS)
        install_sdk_headers(${A_HEADERS})
    endif()
    set_property(GLOBAL APPEND PROPERTY RUNTIME_DLLS ${name})
endfunction()

# Time limit of one test program. Generous: where the kernel cannot run
# 32-bit programs the tests of the 32-bit target run in an emulated machine
# (tools/vm-run.sh), tens of times slower than natively.
set(TEST_TIMEOUT 1800 CACHE STRING "seconds one test program may run")

# The tests that use what every Wine program of a build folder shares (the
# display and its windows, the cursor, the prefix's settings and folders,
# child programs) hold this lock: ctest runs them one at a time. Beside them
# (ctest -j, which tools/run-test-programs.sh passes) run only the parts of
# programs that share none of that (PARALLEL below).
set(TEST_SHARED_LOCK wine_desktop)

# The programs whose tests count on their threads getting the processor in
# time (the sound engine's mixing, the music's fades, the game's frames):
# they run with no other test beside them, not even a PARALLEL part.
set(REAL_TIME_TEST_PROGRAMS sound_base_tests fmod_tests sound_fmod_tests game_tests)

# add_gtest_program(<name> SOURCES ... LIBS ... [PARALLEL <part> <gtest filter>])
# One GoogleTest program per library, run under Wine by ctest. PARALLEL names
# the cases that compute alone (no window, cursor, settings or files shared
# with other tests): they run as a test of their own, <name>_<part>, beside
# the others and at a lower priority, and <name> runs the rest. Each writes its own report and log:
# <name>.xml and <name>.<part>.xml in the results folder.
function(add_gtest_program name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS;PARALLEL" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS} gtest gtest_main)
    if(A_PARALLEL)
        list(GET A_PARALLEL 0 part)
        list(GET A_PARALLEL 1 filter)
        add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${filter} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
        add_test(NAME ${name}_${part} COMMAND ${name} --gtest_filter=${filter}
                 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
        # A Windows path (drive Z: is /) of the report, as the runner names
        # the results folder.
        string(REPLACE "/" "\\" report "Z:${CMAKE_BINARY_DIR}/test-results/${name}.${part}.xml")
        # Its log goes to files of its own too (<name>.<part>.log.txt in bin/).
        # It runs at a lower priority (tools/wine-run.sh): the tests beside it
        # that count on their threads getting the processor in time (sound
        # mixing, timers) get it first.
        set_tests_properties(${name}_${part} PROPERTIES TIMEOUT ${TEST_TIMEOUT}
                             ENVIRONMENT "GTEST_OUTPUT=xml:${report};UD_LOG_PATH=${name}.${part};WINE_RUN_NICE=10")
    else()
        add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${TEST_TIMEOUT} RESOURCE_LOCK ${TEST_SHARED_LOCK})
    if(name IN_LIST REAL_TIME_TEST_PROGRAMS)
        set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
endfunction()
