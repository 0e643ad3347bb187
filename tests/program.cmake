# Start-up and shutdown. test_app is one of the plain test programs, but it
# needs the start-up library.
target_link_libraries(test_app PRIVATE tellvane_app)

# The whole program on a virtual display with a window manager: the real
# program for what needs no rooms, and the program with scripted rooms.
add_executable(tellvane_scripted ${CMAKE_CURRENT_SOURCE_DIR}/program/scripted.cpp)
target_link_libraries(tellvane_scripted PRIVATE tellvane_app tellvane_fakes tellvane_livekit
  tellvane_fake_ffi)
target_compile_definitions(tellvane_scripted PRIVATE TELLVANE_FAKE_FFI="$<TARGET_FILE:tellvane_fake_ffi>")

add_executable(test_program ${CMAKE_CURRENT_SOURCE_DIR}/program/test_program.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_program PRIVATE tellvane_fakes)
target_compile_definitions(test_program PRIVATE
  TELLVANE_PROGRAM="$<TARGET_FILE:tellvane>" TELLVANE_SCRIPTED="$<TARGET_FILE:tellvane_scripted>"
  TELLVANE_DEMO="$<TARGET_FILE:tellvane_demo>")
add_dependencies(test_program tellvane tellvane_scripted tellvane_demo)
add_test(NAME program
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/program/run-desktop
    bash ${CMAKE_CURRENT_SOURCE_DIR}/livekit/with_pulseaudio.sh $<TARGET_FILE:test_program>)
set_tests_properties(program PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 300)
# The desktop's own start: a display or a window manager that fails once is
# started again, and one that fails twice is named with its reason.
add_test(NAME program.desktop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/program/test-run-desktop)
set_tests_properties(program.desktop PROPERTIES TIMEOUT 120)
