# The generator's own code once more, linked into the program under other
# names, to tell its cost from the cost of calling into core.dll.
set(random_static ${CMAKE_CURRENT_BINARY_DIR}/random_static.cpp)
configure_file(${CMAKE_SOURCE_DIR}/code/core/Random.cpp ${random_static} COPYONLY)
target_sources(bench_random_pump PRIVATE ${random_static})
set_source_files_properties(${random_static} PROPERTIES
    COMPILE_DEFINITIONS "CORE_BUILD;mt_srand=static_mt_srand;mt_rand=static_mt_rand;mt_randomi=static_mt_randomi;mt_random=static_mt_random;mt_range=static_mt_range"
    INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/code/core)
