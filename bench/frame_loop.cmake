# The frame loop runs the real sound plug-in on the demo game's content.
target_link_libraries(bench_frame_loop PRIVATE sound_base winmm)
add_dependencies(bench_frame_loop sound_fmod demo_assets)
