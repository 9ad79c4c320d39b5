target_link_libraries(bench_file PRIVATE file)
