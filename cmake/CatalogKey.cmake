# Compiles a catalog public key file into a source file that defines catalogPublicKey.
# The file must hold exactly 532 standard base64 characters on one line, the last one
# "=" (a trailing newline allowed), that the program's own key decoding turns into a
# 3072-bit RSA public key: a DER PKCS#1 RSAPublicKey of 398 bytes with nothing after it.
# Anything else stops the configuration with one message saying why.
function(ombrel_catalog_key_source out_var key_file tag)
  if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "Catalog public key file not found: ${key_file}")
  endif()
  file(READ "${key_file}" key_text)
  string(REGEX REPLACE "\r?\n$" "" key_text "${key_text}")
  string(LENGTH "${key_text}" key_length)
  # The message names the one rule the text breaks, and where, so that a key that was
  # written URL-safe, cut short or spoiled in one place is recognised at once.
  if(NOT key_length EQUAL 532)
    set(reason "it holds ${key_length} characters, not 532 base64 characters ending in one \"=\"")
  elseif(key_text MATCHES "^([A-Za-z0-9+/]*)([^A-Za-z0-9+/=])")
    string(LENGTH "${CMAKE_MATCH_1}" before)
    math(EXPR position "${before} + 1")
    _ombrel_describe_character("${CMAKE_MATCH_2}" character)
    set(reason "character ${position} is ${character}, not standard base64 (A-Z a-z 0-9 + /)")
  elseif(key_text MATCHES "^([A-Za-z0-9+/]*)=.")
    string(LENGTH "${CMAKE_MATCH_1}" before)
    math(EXPR position "${before} + 1")
    set(reason "character ${position} is \"=\", which only the last of the 532 may be")
  elseif(NOT key_text MATCHES "=$")
    string(SUBSTRING "${key_text}" 531 1 last)
    set(reason "its last character is \"${last}\", not the \"=\" that ends the base64 of a 3072-bit key")
  else()
    ombrel_check_catalog_key("${key_text}" reason)
  endif()
  if(reason)
    message(FATAL_ERROR "Catalog public key file ${key_file} is not a 3072-bit RSA public key as DER PKCS#1 "
                        "RSAPublicKey in base64 on one line (532 characters): ${reason}. Make it from the "
                        "private key with 'openssl rsa -in private.pem -RSAPublicKey_out -outform DER | "
                        "openssl base64 -A'.")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
  set(OMBREL_KEY_TEXT "${key_text}")
  set(out "${CMAKE_BINARY_DIR}/generated/catalog_public_key_${tag}.cpp")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/catalog_public_key.cpp.in" "${out}" @ONLY)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# Sets out_var to words for one character of a key text: quoted when it is visible
# ASCII, named when quoting would not show it.
function(_ombrel_describe_character character out_var)
  if("${character}" STREQUAL "\n")
    set(words "a line break")
  elseif("${character}" STREQUAL "\r")
    set(words "a carriage return")
  elseif("${character}" STREQUAL "\t")
    set(words "a tab")
  elseif("${character}" STREQUAL " ")
    set(words "a blank")
  elseif("${character}" MATCHES "^[!-~]$")
    set(words "\"${character}\"")
  else()
    set(words "a control character or a byte outside ASCII")
  endif()
  set(${out_var} "${words}" PARENT_SCOPE)
endfunction()

# Sets reason_var to why the program would refuse key_text as its built-in key, or to
# the empty text when it takes it. The check is a small program built from the program's
# own base64 and key code (check_catalog_key.cpp; OpenSSL::Crypto must be found by then)
# and run here. It is built again only
# when that code changes, and a text that passed is remembered with the code it passed,
# so a later configuration runs nothing for it.
function(ombrel_check_catalog_key key_text reason_var)
  set(program_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../uninstall-helper")
  set(sources "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_catalog_key.cpp" "${program_dir}/base64.cpp"
              "${program_dir}/signature.cpp")
  set(code "")
  foreach(source IN LISTS sources)
    file(READ "${source}" text)
    string(APPEND code "${text}")
  endforeach()
  string(SHA256 code_fingerprint "${code}")
  string(SHA256 key_fingerprint "${code_fingerprint}${key_text}")
  set(${reason_var} "" PARENT_SCOPE)
  if(key_fingerprint IN_LIST OMBREL_CATALOG_KEYS_CHECKED)
    return()
  endif()

  set(check "${CMAKE_BINARY_DIR}/catalog-key-check/check_catalog_key")
  if(NOT EXISTS "${check}" OR NOT OMBREL_CATALOG_KEY_CHECK_CODE STREQUAL code_fingerprint)
    try_compile(compiled
                SOURCES ${sources}
                CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${program_dir}"
                LINK_LIBRARIES OpenSSL::Crypto
                CXX_STANDARD 20
                CXX_STANDARD_REQUIRED ON
                NO_CACHE
                OUTPUT_VARIABLE compile_output
                COPY_FILE "${check}")
    if(NOT compiled)
      message(FATAL_ERROR "Cannot build the catalog key check:\n${compile_output}")
    endif()
    set(OMBREL_CATALOG_KEY_CHECK_CODE "${code_fingerprint}" CACHE INTERNAL "Code the catalog key check was built from")
  endif()
  execute_process(COMMAND "${check}" "${key_text}" RESULT_VARIABLE result OUTPUT_VARIABLE output
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    if(output STREQUAL "")
      set(output "the key check ended with ${result}")
    endif()
    set(${reason_var} "${output}" PARENT_SCOPE)
    return()
  endif()
  set(OMBREL_CATALOG_KEYS_CHECKED ${OMBREL_CATALOG_KEYS_CHECKED} ${key_fingerprint}
      CACHE INTERNAL "Catalog key texts that the key check passed, with the code it ran")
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
