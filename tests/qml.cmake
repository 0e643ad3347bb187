# The window's markup: Qt Quick tests (tests/qml/tst_*.qml, one CTest entry
# each) and a GoogleTest program that loads the module from C++. Both see
# only the program's own copy of the Inter fonts.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
set(markup_test_env QT_QPA_PLATFORM=offscreen TZ=UTC
  FONTCONFIG_FILE=${CMAKE_CURRENT_SOURCE_DIR}/qml/fonts.conf)

add_executable(tst_markup ${CMAKE_CURRENT_SOURCE_DIR}/qml/setup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/rows.h ${CMAKE_CURRENT_SOURCE_DIR}/qml/rows.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/key_events.h ${CMAKE_CURRENT_SOURCE_DIR}/qml/key_events.cpp)
target_link_libraries(tst_markup PRIVATE tellvane_qml Qt6::QuickTest)
target_compile_definitions(tst_markup PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/qml")
# The callbacks the screens raise, seen by the tests' own handlers.
target_sources(tst_markup PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/callbacks.h ${CMAKE_CURRENT_SOURCE_DIR}/qml/callbacks.cpp)
file(GLOB markup_cases CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qml/tst_*.qml)
foreach(case ${markup_cases})
  get_filename_component(name ${case} NAME_WE)
  add_test(NAME markup.${name} COMMAND tst_markup -input ${case})
  set_tests_properties(markup.${name} PROPERTIES ENVIRONMENT "${markup_test_env}" TIMEOUT 120)
endforeach()

add_executable(test_markup ${CMAKE_CURRENT_SOURCE_DIR}/qml/test_markup.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_markup PRIVATE tellvane_fakes tellvane_qml)
set_property(TARGET test_markup PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${markup_test_env})
gtest_discover_tests(test_markup DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
# The round of the call screens waits for the window's layout before a click.
target_link_libraries(test_markup PRIVATE Qt6::QuickTest)

# The gallery draws every sample state in a real window on a virtual display,
# on a bus of its own: with a display and no bus, the first bus client would
# start one that outlives the test.
find_program(XVFB_RUN xvfb-run)
find_program(DBUS_RUN_SESSION dbus-run-session)
if(XVFB_RUN AND DBUS_RUN_SESSION)
  add_test(NAME markup.gallery
    COMMAND ${DBUS_RUN_SESSION} -- ${XVFB_RUN} -a -s "-screen 0 1280x1024x24"
      $<TARGET_FILE:tellvane_gallery> ${CMAKE_CURRENT_BINARY_DIR}/gallery)
  set_tests_properties(markup.gallery PROPERTIES TIMEOUT 120 ENVIRONMENT
    "QT_QPA_PLATFORM=xcb;TZ=UTC;FONTCONFIG_FILE=${CMAKE_CURRENT_SOURCE_DIR}/qml/fonts.conf")
endif()
