# The frame loop runs the real sound plug-in on the demo game's content; the
# engine's test controls give its output's underruns and lead.
target_link_libraries(bench_frame_loop PRIVATE sound_base fmod winmm)
add_dependencies(bench_frame_loop sound_fmod demo_assets)
