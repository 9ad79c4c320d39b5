# The SDK's package: what `cmake --install` adds beside the libraries' own
# install rules (see add_runtime_dll in Helpers.cmake). A game then needs only
#   find_package(GameRuntime REQUIRED)
#   target_link_libraries(mygame PRIVATE GameRuntime::core)
# configured with the SDK's tools/toolchain-i686-mingw.cmake (32-bit) or
# tools/toolchain-x86_64-mingw.cmake (64-bit). Each target's build folder
# installs its own imported targets (GameRuntimeTargets-<arch>.cmake); the
# package file picks the one of the game's toolchain.
include(CMakePackageConfigHelpers)

# strip_sdk_dll() for the libraries' install rules, defined before them (this
# folder's install script runs before its subfolders'): a DLL's symbols move
# to debug/<arch>/<dll>.debug, which the stripped DLL names for debuggers.
install(CODE "
    function(strip_sdk_dll dll)
        get_filename_component(file \${dll} NAME)
        set(symbols \"\${CMAKE_INSTALL_PREFIX}/${SDK_DEBUG_DIR}/\${file}.debug\")
        file(MAKE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}/${SDK_DEBUG_DIR}\")
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \${dll} \${symbols} COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \${dll} COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --add-gnu-debuglink=\${symbols} \${dll} COMMAND_ERROR_IS_FATAL ANY)
    endfunction()")

install(EXPORT GameRuntimeTargets NAMESPACE GameRuntime:: DESTINATION ${SDK_PACKAGE_DIR}
        FILE GameRuntimeTargets-${GAMERUNTIME_ARCH}.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sdk/GameRuntimeConfig.cmake.in
    ${CMAKE_BINARY_DIR}/sdk-package/GameRuntimeConfig.cmake
    INSTALL_DESTINATION ${SDK_PACKAGE_DIR})
# Either target's project may ask: the package file itself refuses a target
# whose libraries this SDK lacks.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk-package/GameRuntimeConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/sdk-package/GameRuntimeConfig.cmake
              ${CMAKE_BINARY_DIR}/sdk-package/GameRuntimeConfigVersion.cmake
        DESTINATION ${SDK_PACKAGE_DIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/sdk/version.h.in ${CMAKE_BINARY_DIR}/sdk-package/version.h @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/sdk-package/version.h DESTINATION ${SDK_INCLUDE_DIR})

install(FILES ${CMAKE_SOURCE_DIR}/tools/cmake/toolchain-mingw.cmake
              ${CMAKE_SOURCE_DIR}/tools/cmake/toolchain-i686-mingw.cmake
              ${CMAKE_SOURCE_DIR}/tools/cmake/toolchain-x86_64-mingw.cmake
        DESTINATION tools)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/sdk/run-game.sh DESTINATION tools)
# The emulated machine that run-game.sh uses for 32-bit programs where this
# kernel cannot run them.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/vm-run.sh DESTINATION tools)
install(FILES ${CMAKE_SOURCE_DIR}/tools/lib/vm.sh ${CMAKE_SOURCE_DIR}/tools/lib/wine64.sh DESTINATION tools)
install(FILES ${CMAKE_SOURCE_DIR}/tools/vm/init DESTINATION tools/vm)

# The example game, as a studio starts from it.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/minimal DESTINATION examples)

# `make package`: one archive per target of what `cmake --install` lays out
# (the CMake package, headers, DLLs, their debug files, the tools and the
# example), named by the version of project() in the top CMakeLists.txt.
set(CPACK_PACKAGE_NAME GameRuntime)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game runtime SDK for ${GAMERUNTIME_ARCH} Windows games")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_FILE_NAME GameRuntime-${PROJECT_VERSION}-${GAMERUNTIME_ARCH})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
include(CPack)
