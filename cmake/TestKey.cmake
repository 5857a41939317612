# A throwaway key pair for the tests, made once per build folder. Only tests sign with
# its private half; the program built with its public half is a test build, never shipped.
set(OMBREL_TEST_KEY_DIR "${CMAKE_BINARY_DIR}/test-key")
set(OMBREL_TEST_PRIVATE_KEY "${OMBREL_TEST_KEY_DIR}/private.pem")
ombrel_throwaway_key_pair("${OMBREL_TEST_KEY_DIR}")
ombrel_catalog_key_source(OMBREL_TEST_KEY_SOURCE "${OMBREL_TEST_KEY_DIR}/public.b64" test)

# The program a second time, trusting the test key, for the end-to-end tests.
add_executable(ombrel-uninstall-helper-testkey uninstall-helper/main.cpp ${OMBREL_TEST_KEY_SOURCE})
target_link_libraries(ombrel-uninstall-helper-testkey PRIVATE ombrel_core)
