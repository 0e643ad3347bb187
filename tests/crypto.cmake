# The proof tests check signatures with an independent implementation.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(test_auth PRIVATE OpenSSL::Crypto)
