# add_runtime_dll(<name> BUILD_DEFINE <define> SOURCES ... [LIBS ...] [HEADERS ...])
# A DLL of the runtime: <define> (e.g. CORE_BUILD) is set while building it so
# that its export macro exports; the DLL, its import library and HEADERS are
# installed into the SDK.
function(add_runtime_dll name)
    cmake_parse_arguments(A "" "BUILD_DEFINE" "SOURCES;LIBS;HEADERS" ${ARGN})
    add_library(${name} SHARED ${A_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_compile_definitions(${name} PRIVATE ${A_BUILD_DEFINE})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
        $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/code/interfaces>
        $<INSTALL_INTERFACE:include>)
    if(A_LIBS)
        target_link_libraries(${name} PUBLIC ${A_LIBS})
    endif()
    install(TARGETS ${name} RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
    if(A_HEADERS)
        install(FILES ${A_HEADERS} DESTINATION include)
    endif()
endfunction()

# add_gtest_program(<name> SOURCES ... LIBS ...)
# One GoogleTest program per library, run under Wine by ctest.
function(add_gtest_program name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS} gtest gtest_main)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
