# Deployment settings: the contract addresses of the account system and the
# hosted endpoint's base URL. The defaults are placeholders that a deployer
# replaces; configuring fails on a malformed value.

set(_hex40 "")
foreach(_i RANGE 1 40)
  string(APPEND _hex40 "[0-9a-fA-F]")
endforeach()

set(VANTOR_AA_ADDRESS_SETTINGS
  VANTOR_AA_TESSEL_V0_IMPLEMENTATION
  VANTOR_AA_TESSEL_V0_FACTORY
  VANTOR_AA_TESSEL_V1_IMPLEMENTATION
  VANTOR_AA_TESSEL_V1_FACTORY
  VANTOR_AA_TESSEL_V2_IMPLEMENTATION
  VANTOR_AA_TESSEL_V2_FACTORY
  VANTOR_AA_ECDSA_VALIDATOR
  VANTOR_AA_META_FACTORY)

# Placeholder defaults: distinct, obviously artificial values.
set(_default_VANTOR_AA_TESSEL_V0_IMPLEMENTATION "0x00000000000000000000000000000000000a0001")
set(_default_VANTOR_AA_TESSEL_V0_FACTORY        "0x00000000000000000000000000000000000a0002")
set(_default_VANTOR_AA_TESSEL_V1_IMPLEMENTATION "0x00000000000000000000000000000000000a0011")
set(_default_VANTOR_AA_TESSEL_V1_FACTORY        "0x00000000000000000000000000000000000a0012")
set(_default_VANTOR_AA_TESSEL_V2_IMPLEMENTATION "0x00000000000000000000000000000000000a0021")
set(_default_VANTOR_AA_TESSEL_V2_FACTORY        "0x00000000000000000000000000000000000a0022")
set(_default_VANTOR_AA_ECDSA_VALIDATOR          "0x00000000000000000000000000000000000a0031")
set(_default_VANTOR_AA_META_FACTORY             "0x00000000000000000000000000000000000a0041")

foreach(_name IN LISTS VANTOR_AA_ADDRESS_SETTINGS)
  set(${_name} "${_default_${_name}}" CACHE STRING "Deployment address (0x + 40 hex digits)")
  if(NOT "${${_name}}" MATCHES "^0x${_hex40}$")
    message(FATAL_ERROR "${_name} must be \"0x\" followed by 40 hex digits, got \"${${_name}}\"")
  endif()
endforeach()

set(VANTOR_AA_HOSTED_BASE_URL "https://aa-endpoint.vantor.invalid" CACHE STRING
    "Base URL of the hosted JSON-RPC endpoint (https, no trailing slash; http only for a loopback host)")

set(_url_tail "(:[0-9]+)?(/[A-Za-z0-9._~/-]*[A-Za-z0-9._~-])?$")
if("${VANTOR_AA_HOSTED_BASE_URL}" MATCHES "^https://[A-Za-z0-9.-]+${_url_tail}")
elseif("${VANTOR_AA_HOSTED_BASE_URL}" MATCHES "^http://(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])${_url_tail}")
else()
  message(FATAL_ERROR "VANTOR_AA_HOSTED_BASE_URL must be an https URL without a trailing slash "
                      "(plain http only for a loopback host), got \"${VANTOR_AA_HOSTED_BASE_URL}\"")
endif()

# Compile definitions carrying a set of settings, for a target's deployment
# configuration source.
function(vantor_deployment_definitions out_var)
  set(_defs "")
  foreach(_name IN LISTS VANTOR_AA_ADDRESS_SETTINGS)
    list(APPEND _defs "${_name}_VALUE=\"${${_name}}\"")
  endforeach()
  list(APPEND _defs "VANTOR_AA_HOSTED_BASE_URL_VALUE=\"${VANTOR_AA_HOSTED_BASE_URL}\"")
  set(${out_var} "${_defs}" PARENT_SCOPE)
endfunction()
