# Configuring with a malformed deployment setting must fail with a message;
# well-formed values must pass. Runs cmake/Deployment.cmake in script mode.
set(cases
  "VANTOR_AA_META_FACTORY=0x12|fail"
  "VANTOR_AA_ECDSA_VALIDATOR=0x333333333333333333333333333333333333333g|fail"
  "VANTOR_AA_TESSEL_V1_FACTORY=2222222222222222222222222222222222222222|fail"
  "VANTOR_AA_TESSEL_V2_IMPLEMENTATION=0xABCDEFabcdef0123456789012345678901234567|pass"
  "VANTOR_AA_HOSTED_BASE_URL=http://example.org|fail"
  "VANTOR_AA_HOSTED_BASE_URL=https://rpc.example.invalid/|fail"
  "VANTOR_AA_HOSTED_BASE_URL=ftp://rpc.example.invalid|fail"
  "VANTOR_AA_HOSTED_BASE_URL=https://rpc.example.invalid/v1\"x|fail"
  "VANTOR_AA_HOSTED_BASE_URL=https://rpc.example.invalid:8443/base|pass"
  "VANTOR_AA_HOSTED_BASE_URL=http://127.0.0.1:47311|pass"
  "VANTOR_AA_HOSTED_BASE_URL=http://localhost|pass"
  "VANTOR_AA_HOSTED_BASE_URL=http://[::1]:9|pass")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 setting)
  list(GET parts 1 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} "-D${setting}" -P ${SOURCE_DIR}/cmake/Deployment.cmake
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(expected STREQUAL "fail" AND (rc EQUAL 0 OR NOT err MATCHES "must be"))
    message(FATAL_ERROR "accepted: ${setting}")
  elseif(expected STREQUAL "pass" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "refused: ${setting}: ${err}")
  endif()
endforeach()
