# The JSON reader and the records read through it once more, with the C
# library's numbers in a locale whose decimal point is a comma, as they are
# when nothing sets them back after the toolkit takes the user's locale
# (tests/main.cpp). Without such a locale the run says why and is skipped.
foreach(name test_json test_records)
  add_test(NAME ${name}_comma_numbers COMMAND ${name})
  set_tests_properties(${name}_comma_numbers PROPERTIES
    ENVIRONMENT "${tellvane_test_env};TELLVANE_TEST_NUMBERS=comma"
    SKIP_REGULAR_EXPRESSION "no comma locale: " TIMEOUT 120)
endforeach()
