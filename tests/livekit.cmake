# The room client over the media library: against a fake library of our own
# that scripts events, and against the real one (no media server exists here,
# so only what works without one).
set(livekit_tests ${CMAKE_CURRENT_SOURCE_DIR}/livekit)

# The real library, loaded from the build tree.
add_executable(test_livekit_real ${livekit_tests}/test_livekit_real.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_livekit_real PRIVATE tellvane_fakes tellvane_livekit)
gtest_discover_tests(test_livekit_real DISCOVERY_TIMEOUT 30 TEST_FILTER "-*Pulse*"
  PROPERTIES ENVIRONMENT "${tellvane_test_env}" TIMEOUT 120)
add_test(NAME livekit_pulseaudio
  COMMAND ${livekit_tests}/with_pulseaudio.sh $<TARGET_FILE:test_livekit_real> --gtest_filter=PulseAudio.*)
set_tests_properties(livekit_pulseaudio PROPERTIES ENVIRONMENT "${tellvane_test_env}" TIMEOUT 120)
