# The heap bank is weighed against mimalloc (static, for this program only),
# when tools/setup.d/mimalloc.sh could build it. A library that does not
# link leaves the benchmark without the comparison rather than the build
# broken; the benchmark then prints why.
set(MIMALLOC_DIR ${GAMERUNTIME_DEPS_DIR}/mimalloc)
set(mimalloc_missing "")
if(EXISTS ${GAMERUNTIME_DEPS_DIR}/mimalloc.status)
    file(STRINGS ${GAMERUNTIME_DEPS_DIR}/mimalloc.status mimalloc_missing LIMIT_COUNT 1)
elseif(NOT EXISTS ${MIMALLOC_DIR}/lib/libmimalloc.a)
    set(mimalloc_missing "not built: tools/setup.d/mimalloc.sh has not run for this target")
endif()
# Cached under the name of the build it checked, so that a new build of the
# library is checked anew.
set(mimalloc_check MIMALLOC_LINKS)
foreach(f ${GAMERUNTIME_DEPS_DIR}/mimalloc.status ${MIMALLOC_DIR}/.stamp)
    if(EXISTS ${f})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    endif()
endforeach()
if(EXISTS ${MIMALLOC_DIR}/.stamp)
    file(MD5 ${MIMALLOC_DIR}/.stamp stamp_md5)
    string(APPEND mimalloc_check _${stamp_md5})
endif()
if(NOT mimalloc_missing)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_INCLUDES ${MIMALLOC_DIR}/include)
    set(CMAKE_REQUIRED_LIBRARIES ${MIMALLOC_DIR}/lib/libmimalloc.a psapi shell32 user32 advapi32 bcrypt -static)
    check_cxx_source_compiles("
        #include <mimalloc.h>
        int main() { void* p = mi_malloc(16); mi_free(p); return mi_version() == 0; }" ${mimalloc_check})
    unset(CMAKE_REQUIRED_INCLUDES)
    unset(CMAKE_REQUIRED_LIBRARIES)
    if(${mimalloc_check})
        target_compile_definitions(bench_${name} PRIVATE HAVE_MIMALLOC)
        target_include_directories(bench_${name} PRIVATE ${MIMALLOC_DIR}/include)
        target_link_libraries(bench_${name} PRIVATE ${MIMALLOC_DIR}/lib/libmimalloc.a psapi shell32 user32 advapi32 bcrypt)
    else()
        set(mimalloc_missing "mimalloc in ${MIMALLOC_DIR} does not link (see CMakeFiles/CMakeError.log)")
        message(STATUS "${mimalloc_missing}: bench_memory runs without it")
    endif()
endif()
if(mimalloc_missing)
    target_compile_definitions(bench_${name} PRIVATE "MIMALLOC_MISSING=\"${mimalloc_missing}\"")
endif()
