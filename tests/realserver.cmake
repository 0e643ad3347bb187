# The whole program against a real media server and a real peer on LiveKit's
# SDK, inside namespaces of the test's own (tests/realserver/run). The server
# comes from tests/realserver/livekit-server, which scripts/test runs; without
# it the test is skipped, and under CI=true it fails.
set(realserver_dir ${CMAKE_CURRENT_SOURCE_DIR}/realserver)

# A probe preloaded into the program that tells where the window's items are.
find_package(Qt6 REQUIRED COMPONENTS Quick Network)
add_library(tellvane_window_probe SHARED ${realserver_dir}/window_probe.cpp)
target_link_libraries(tellvane_window_probe PRIVATE Qt6::Quick Qt6::Network)

# The peer's packages, pinned by its lockfile, installed into the build tree.
set(peer_dir ${CMAKE_CURRENT_BINARY_DIR}/realserver-peer)
find_program(NPM_EXECUTABLE npm REQUIRED)
add_custom_command(OUTPUT ${peer_dir}/node_modules/.package-lock.json
  COMMAND ${CMAKE_COMMAND} -E make_directory ${peer_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${realserver_dir}/peer/package.json
    ${realserver_dir}/peer/package-lock.json ${realserver_dir}/peer/.npmrc
    ${realserver_dir}/peer/peer.mjs ${peer_dir}
  COMMAND ${NPM_EXECUTABLE} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${peer_dir}
  DEPENDS ${realserver_dir}/peer/package.json ${realserver_dir}/peer/package-lock.json
  COMMENT "Installing the test peer's packages with npm ci")
add_custom_command(OUTPUT ${peer_dir}/peer.mjs
  COMMAND ${CMAKE_COMMAND} -E copy ${realserver_dir}/peer/peer.mjs ${peer_dir}
  DEPENDS ${realserver_dir}/peer/peer.mjs ${peer_dir}/node_modules/.package-lock.json)
add_custom_target(tellvane_test_peer ALL DEPENDS ${peer_dir}/peer.mjs)

add_executable(test_realserver ${realserver_dir}/test_realserver.cpp ${realserver_dir}/sound.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_realserver PRIVATE tellvane_fakes Qt6::Network)
add_dependencies(test_realserver tellvane tellvane_window_probe tellvane_test_peer)
# The drop of the agent's media path holds its call for half a minute: a run
# of its own, so neither comes near the limit on a small machine.
set(drop_row Scenario.ACallHoldsThroughADropOfTheAgentsMediaPath)
add_test(NAME realserver COMMAND ${realserver_dir}/run $<TARGET_FILE:test_realserver>
  --gtest_filter=-${drop_row})
add_test(NAME realserver_drop COMMAND ${realserver_dir}/run $<TARGET_FILE:test_realserver>
  --gtest_filter=${drop_row})
set_tests_properties(realserver realserver_drop PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "TZ=UTC;TELLVANE_PROGRAM=$<TARGET_FILE:tellvane>;TELLVANE_WINDOW_PROBE=$<TARGET_FILE:tellvane_window_probe>;TELLVANE_PEER=${peer_dir}")

# What that test counts as a tone heard, on made-up recordings.
add_executable(test_realserver_sound ${realserver_dir}/test_sound.cpp ${realserver_dir}/sound.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_realserver_sound PRIVATE tellvane_fakes)
set_property(TARGET test_realserver_sound PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${tellvane_test_env})
gtest_discover_tests(test_realserver_sound DISCOVERY_TIMEOUT 30 PROPERTIES ENVIRONMENT "${tellvane_test_env}" TIMEOUT 120)
