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

add_executable(test_realserver ${realserver_dir}/test_realserver.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_realserver PRIVATE tellvane_fakes Qt6::Network)
add_dependencies(test_realserver tellvane tellvane_window_probe tellvane_test_peer)
add_test(NAME realserver COMMAND ${realserver_dir}/run $<TARGET_FILE:test_realserver>)
set_tests_properties(realserver PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "TZ=UTC;TELLVANE_PROGRAM=$<TARGET_FILE:tellvane>;TELLVANE_WINDOW_PROBE=$<TARGET_FILE:tellvane_window_probe>;TELLVANE_PEER=${peer_dir}")
