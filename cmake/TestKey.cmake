# A throwaway key pair for the tests, made once per build folder. Only tests sign with
# its private half; the program built with its public half is a test build, never shipped.
find_program(OPENSSL_PROGRAM openssl REQUIRED)
set(OMBREL_TEST_KEY_DIR "${CMAKE_BINARY_DIR}/test-key")
set(OMBREL_TEST_PRIVATE_KEY "${OMBREL_TEST_KEY_DIR}/private.pem")
set(OMBREL_TEST_PUBLIC_KEY_FILE "${OMBREL_TEST_KEY_DIR}/public.b64")
if(NOT EXISTS "${OMBREL_TEST_PUBLIC_KEY_FILE}")
  file(MAKE_DIRECTORY "${OMBREL_TEST_KEY_DIR}")
  execute_process(COMMAND "${OPENSSL_PROGRAM}" genrsa -out "${OMBREL_TEST_PRIVATE_KEY}" 3072
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot make the test key pair with ${OPENSSL_PROGRAM}")
  endif()
  execute_process(COMMAND "${OPENSSL_PROGRAM}" rsa -in "${OMBREL_TEST_PRIVATE_KEY}" -RSAPublicKey_out -outform DER
                          -out "${OMBREL_TEST_KEY_DIR}/public.der"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${OPENSSL_PROGRAM}" base64 -A -in "${OMBREL_TEST_KEY_DIR}/public.der"
                          -out "${OMBREL_TEST_PUBLIC_KEY_FILE}"
                  RESULT_VARIABLE rc2 OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "Cannot export the test public key")
  endif()
endif()
ombrel_catalog_key_source(OMBREL_TEST_KEY_SOURCE "${OMBREL_TEST_PUBLIC_KEY_FILE}" test)

# The program a second time, trusting the test key, for the end-to-end tests.
add_executable(ombrel-uninstall-helper-testkey uninstall-helper/main.cpp ${OMBREL_TEST_KEY_SOURCE})
target_link_libraries(ombrel-uninstall-helper-testkey PRIVATE ombrel_core)
