# The map of the code quotes only names the code has (scripts/check-map, also
# an early step of scripts/test), and the check itself catches a renamed
# function, a name in another file and the other faults of its self-test.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME map_names COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-map)
add_test(NAME map_check COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-map --self-test)
