# Compiles a catalog public key file into a source file that defines catalogPublicKey.
# The file must hold exactly 532 standard base64 characters on one line (a trailing
# newline allowed): a 3072-bit DER PKCS#1 RSAPublicKey.
function(ombrel_catalog_key_source out_var key_file tag)
  if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "Catalog public key file not found: ${key_file}")
  endif()
  file(READ "${key_file}" key_text)
  string(REGEX REPLACE "\r?\n$" "" key_text "${key_text}")
  string(LENGTH "${key_text}" key_length)
  if(NOT key_length EQUAL 532 OR NOT key_text MATCHES "^[A-Za-z0-9+/]+=?=?$")
    message(FATAL_ERROR "Catalog public key file ${key_file} must hold exactly 532 base64 characters "
                        "on one line (found ${key_length} characters)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
  set(OMBREL_KEY_TEXT "${key_text}")
  set(out "${CMAKE_BINARY_DIR}/generated/catalog_public_key_${tag}.cpp")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/catalog_public_key.cpp.in" "${out}" @ONLY)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
