# The vault tests talk to a real Secret Service on a private session bus; run
# outside that, they skip rather than touch the desktop's own vault.
add_test(NAME vault
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run-with-vault $<TARGET_FILE:test_vault> --gtest_filter=Vault.*)
add_test(NAME vault_absent
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run-with-vault --no-service $<TARGET_FILE:test_vault>
          --gtest_filter=NoVault.*)
set_tests_properties(vault vault_absent PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC" TIMEOUT 120)
# Under the runner nothing may skip.
set_tests_properties(vault vault_absent PROPERTIES FAIL_REGULAR_EXPRESSION "SKIPPED")
