# Compiles a catalog public key file into a source file that defines catalogPublicKey.
# The file must hold exactly 532 standard base64 characters on one line, the last one
# "=" (a trailing newline allowed): a 3072-bit DER PKCS#1 RSAPublicKey of 398 bytes.
function(ombrel_catalog_key_source out_var key_file tag)
  if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "Catalog public key file not found: ${key_file}")
  endif()
  file(READ "${key_file}" key_text)
  string(REGEX REPLACE "\r?\n$" "" key_text "${key_text}")
  string(LENGTH "${key_text}" key_length)
  if(NOT key_length EQUAL 532 OR NOT key_text MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "Catalog public key file ${key_file} must hold exactly 532 base64 characters "
                        "on one line (found ${key_length} characters)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
  set(OMBREL_KEY_TEXT "${key_text}")
  set(out "${CMAKE_BINARY_DIR}/generated/catalog_public_key_${tag}.cpp")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/catalog_public_key.cpp.in" "${out}" @ONLY)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# Makes a throwaway 3072-bit key pair in `dir` once (private.pem, public.b64), for builds
# that sign their own catalogs: the tests, the fuzzers. Never for a shipped program.
function(ombrel_throwaway_key_pair dir)
  if(EXISTS "${dir}/public.b64")
    return()
  endif()
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND "${OPENSSL_PROGRAM}" genrsa -out "${dir}/private.pem" 3072
                  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${OPENSSL_PROGRAM}" rsa -in "${dir}/private.pem" -RSAPublicKey_out -outform DER
                          -out "${dir}/public.der"
                  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${OPENSSL_PROGRAM}" base64 -A -in "${dir}/public.der" -out "${dir}/public.b64"
                  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
endfunction()
