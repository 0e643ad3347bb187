# The desk, session and engine tests once more, each program whole in one
# process, as a station runs desk after desk and a sign-out then a new pairing
# run engine after engine: what one test's desk or engine leaves running meets
# the next test there, which one process per case never shows.
file(GLOB whole_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_desk_*.cpp)
set(whole_names test_session test_engine)
foreach(src ${whole_sources})
  get_filename_component(name ${src} NAME_WE)
  list(APPEND whole_names ${name})
endforeach()
foreach(name ${whole_names})
  add_test(NAME ${name}_whole COMMAND ${name})
  set_tests_properties(${name}_whole PROPERTIES ENVIRONMENT "${tellvane_test_env}" TIMEOUT 240)
endforeach()
