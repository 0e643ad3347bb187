# The window's markup: Qt Quick tests (tests/qml/tst_*.qml, one CTest entry
# each) and a GoogleTest program that loads the module from C++. Both see
# only the program's own copy of the Inter fonts.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
set(markup_test_env QT_QPA_PLATFORM=offscreen TZ=UTC
  FONTCONFIG_FILE=${CMAKE_CURRENT_SOURCE_DIR}/qml/fonts.conf)

add_executable(tst_markup ${CMAKE_CURRENT_SOURCE_DIR}/qml/setup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/rows.h ${CMAKE_CURRENT_SOURCE_DIR}/qml/rows.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/key_events.h ${CMAKE_CURRENT_SOURCE_DIR}/qml/key_events.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/pixels.h ${CMAKE_CURRENT_SOURCE_DIR}/qml/pixels.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/clocks.h ${CMAKE_CURRENT_SOURCE_DIR}/qml/clocks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/stepped_clock.c)
# The program's own wall clock, which the tests may step: the C library's as
# the toolkit and the markup read it, moved by what a test asks.
target_link_libraries(tst_markup PRIVATE tellvane_qml Qt6::QuickTest ${CMAKE_DL_LIBS})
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
# Icons again at fractional and whole device pixel ratios.
foreach(ratio 1.25 1.5 1.75 2)
  add_test(NAME markup.tst_widgets.icons@${ratio}x COMMAND tst_markup
    -input ${CMAKE_CURRENT_SOURCE_DIR}/qml/tst_widgets.qml Widgets::test_an_icon_scales_its_24_unit_box)
  set_tests_properties(markup.tst_widgets.icons@${ratio}x PROPERTIES
    ENVIRONMENT "${markup_test_env};QT_SCALE_FACTOR=${ratio}" TIMEOUT 120)
endforeach()
# The call screens in short windows again at 150 %, where the texts measure
# in fractions of a logical pixel.
add_test(NAME markup.tst_short_windows@1.5x COMMAND tst_markup
  -input ${CMAKE_CURRENT_SOURCE_DIR}/qml/tst_short_windows.qml)
set_tests_properties(markup.tst_short_windows@1.5x PROPERTIES
  ENVIRONMENT "${markup_test_env};QT_SCALE_FACTOR=1.5" TIMEOUT 120)

add_executable(test_markup ${CMAKE_CURRENT_SOURCE_DIR}/qml/test_markup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qml/test_call_screens.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(test_markup PRIVATE tellvane_fakes tellvane_qml)
set_property(TARGET test_markup PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${markup_test_env})
gtest_discover_tests(test_markup DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
# The round of the call screens waits for the window's layout before a click.
target_link_libraries(test_markup PRIVATE Qt6::QuickTest)

# The gallery draws every sample state in a real window on a virtual display
# without a window manager, on a bus of its own: with a display and no bus,
# the first bus client would start one that outlives the test. It draws them
# at device pixel ratios 1, 1.25, 1.5 and 2, each on a display of the same
# size in logical pixels, into one folder ("idle.png", "idle@1.5x.png", ...).
find_program(XVFB Xvfb)
find_program(DBUS_RUN_SESSION dbus-run-session)
if(XVFB AND DBUS_RUN_SESSION)
  foreach(scaled "1;1280x1024" "1.25;1600x1280" "1.5;1920x1536" "2;2560x2048")
    list(GET scaled 0 ratio)
    list(GET scaled 1 display)
    if(ratio STREQUAL "1")
      set(name markup.gallery)
    else()
      set(name markup.gallery@${ratio}x)
    endif()
    add_test(NAME ${name}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/program/run-desktop --no-window-manager --screen ${display}
        $<TARGET_FILE:tellvane_gallery> ${CMAKE_CURRENT_BINARY_DIR}/gallery)
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 ENVIRONMENT
      "QT_SCALE_FACTOR=${ratio};TZ=UTC;FONTCONFIG_FILE=${CMAKE_CURRENT_SOURCE_DIR}/qml/fonts.conf")
  endforeach()
endif()
