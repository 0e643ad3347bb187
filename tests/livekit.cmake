# The room client over the media library: against a fake library of our own
# that scripts events, and against the real one (no media server exists here,
# so only what works without one).
find_package(Protobuf REQUIRED)
set(livekit_tests ${CMAKE_CURRENT_SOURCE_DIR}/livekit)

# The real library, loaded from the build tree.
add_executable(test_livekit_real ${livekit_tests}/test_livekit_real.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_livekit_real PRIVATE tellvane_fakes tellvane_livekit)
gtest_discover_tests(test_livekit_real DISCOVERY_TIMEOUT 30 TEST_FILTER "-*Pulse*"
  PROPERTIES ENVIRONMENT "${tellvane_test_env}" TIMEOUT 120)
add_test(NAME livekit_pulseaudio
  COMMAND bash ${livekit_tests}/with_pulseaudio.sh $<TARGET_FILE:test_livekit_real> --gtest_filter=PulseAudio.*)
set_tests_properties(livekit_pulseaudio PROPERTIES ENVIRONMENT "${tellvane_test_env}" TIMEOUT 120)

# A fake media library with the same C functions, reading requests with its
# own copy of the protocol under another package name.
file(READ ${PROJECT_SOURCE_DIR}/src/livekit/ffi.proto fake_wire_proto)
string(REPLACE "package livekit_ffi;" "package fake_wire;" fake_wire_proto "${fake_wire_proto}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/fake_wire/fake_ffi.proto CONTENT "${fake_wire_proto}" @ONLY)
set(fake_wire_dir ${CMAKE_CURRENT_BINARY_DIR}/fake_wire)
add_custom_command(OUTPUT ${fake_wire_dir}/fake_ffi.pb.cc ${fake_wire_dir}/fake_ffi.pb.h
  COMMAND protobuf::protoc --cpp_out=${fake_wire_dir} -I${fake_wire_dir} ${fake_wire_dir}/fake_ffi.proto
  DEPENDS ${fake_wire_dir}/fake_ffi.proto)
add_library(tellvane_fake_ffi SHARED ${livekit_tests}/fake_ffi.cpp ${fake_wire_dir}/fake_ffi.pb.cc)
target_include_directories(tellvane_fake_ffi SYSTEM PRIVATE ${fake_wire_dir})
target_include_directories(tellvane_fake_ffi PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tellvane_fake_ffi PRIVATE protobuf::libprotobuf)
set_target_properties(tellvane_fake_ffi PROPERTIES CXX_VISIBILITY_PRESET hidden AUTOMOC OFF)

add_executable(test_livekit_fake ${livekit_tests}/test_livekit_fake.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_livekit_fake PRIVATE tellvane_fakes tellvane_livekit tellvane_fake_ffi)
target_compile_definitions(test_livekit_fake PRIVATE TELLVANE_FAKE_FFI="$<TARGET_FILE:tellvane_fake_ffi>")
gtest_discover_tests(test_livekit_fake DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "${tellvane_test_env}" TIMEOUT 120)

# The pinned bytes of our requests; needs no library.
add_executable(test_livekit_wire ${livekit_tests}/test_livekit_wire.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_livekit_wire PRIVATE tellvane_fakes tellvane_livekit)
gtest_discover_tests(test_livekit_wire DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "${tellvane_test_env}" TIMEOUT 120)

# The real library against a real media server, when one is built: in a
# network namespace of the test's own, with a private sound server. The
# server is the one scripts/test builds and names in TELLVANE_LIVEKIT_SERVER.
add_executable(test_livekit_server ${livekit_tests}/test_livekit_server.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_livekit_server PRIVATE tellvane_fakes tellvane_livekit)
add_test(NAME livekit_server
  COMMAND bash ${livekit_tests}/in_namespace.sh bash ${livekit_tests}/with_pulseaudio.sh $<TARGET_FILE:test_livekit_server>)
set_tests_properties(livekit_server PROPERTIES
  ENVIRONMENT "${tellvane_test_env}" TIMEOUT 180)

# The namespaces' own socket folder for display servers.
add_test(NAME livekit_namespace COMMAND ${livekit_tests}/test-in-namespace)
set_tests_properties(livekit_namespace PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 30)
