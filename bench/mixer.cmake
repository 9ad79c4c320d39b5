# The mixer benchmark drives the engine through its own interface.
target_link_libraries(bench_${name} PRIVATE fmod)
