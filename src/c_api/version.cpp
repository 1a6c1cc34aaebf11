// The loaded library's version and the names of the status codes.
#include <string_view>

#include "vantor_aa.h"

#ifndef VANTOR_AA_VERSION
#error "VANTOR_AA_VERSION (the project version) must be defined by the build"
#endif
// Wrapping one side in string_view compares the characters at compile time; == on two bare
// literals would compare pointers.
static_assert(std::string_view(VANTOR_AA_VERSION) == AA_VERSION_STRING,
              "the header's AA_VERSION_STRING and the project version differ");

extern "C" {

// The result points to a string literal, which lives as long as the library is loaded and must not
// be freed.
AA_API const char* aa_version(void) { return VANTOR_AA_VERSION; }

AA_API const char* aa_status_name(aa_status status) {
    switch (status) {
// The # operator turns the same token into the returned text, so a case and its name cannot drift
// apart: VANTOR_STATUS(AA_OK) becomes case AA_OK returning "AA_OK". A status listed twice would
// not compile.
#define VANTOR_STATUS(name) \
    case name:              \
        return #name;
        VANTOR_STATUS(AA_OK)
        VANTOR_STATUS(AA_ERR_NULL_ARGUMENT)
        VANTOR_STATUS(AA_ERR_OUT_OF_MEMORY)
        VANTOR_STATUS(AA_ERR_INVALID_PRIVATE_KEY)
        VANTOR_STATUS(AA_ERR_INVALID_VERSION)
        VANTOR_STATUS(AA_ERR_NULL_CONTEXT)
        VANTOR_STATUS(AA_ERR_NULL_ACCOUNT)
        VANTOR_STATUS(AA_ERR_NULL_USEROP)
        VANTOR_STATUS(AA_ERR_ADDRESS_DERIVATION)
        VANTOR_STATUS(AA_ERR_ENCODING)
        VANTOR_STATUS(AA_ERR_HASH)
        VANTOR_STATUS(AA_ERR_SIGNING)
        VANTOR_STATUS(AA_ERR_RPC)
        VANTOR_STATUS(AA_ERR_GAS_ESTIMATION)
        VANTOR_STATUS(AA_ERR_PAYMASTER)
        VANTOR_STATUS(AA_ERR_INVALID_CALLS)
        VANTOR_STATUS(AA_ERR_JSON_PARSE)
        VANTOR_STATUS(AA_ERR_JSON_SERIALIZE)
        VANTOR_STATUS(AA_ERR_NO_GAS_MIDDLEWARE)
        VANTOR_STATUS(AA_ERR_RECEIPT_TIMEOUT)
        VANTOR_STATUS(AA_ERR_RECEIPT)
        VANTOR_STATUS(AA_ERR_NULL_SIGNER)
        VANTOR_STATUS(AA_ERR_CANCELLED)
        VANTOR_STATUS(AA_ERR_INVALID_ARGUMENT)
        VANTOR_STATUS(AA_ERR_ACCOUNT_CODE)
#undef VANTOR_STATUS
        default:
            // Values outside the list still get a printable name, so callers need no null check.
            return "AA_ERR_UNKNOWN";
    }
}

}  // extern "C"
