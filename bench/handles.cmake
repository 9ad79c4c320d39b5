target_link_libraries(bench_handles PRIVATE sound_fmod sound_base file fmod)
