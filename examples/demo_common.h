/* Shared by the example host programs. */
#ifndef VANTOR_AA_DEMO_COMMON_H
#define VANTOR_AA_DEMO_COMMON_H

#include <stdio.h>

#include "vantor_aa.h"

/* The first well-known development key of local test chains; never use it
 * for anything of value. */
static const uint8_t kTestKey[32] = {
    0xac, 0x09, 0x74, 0xbe, 0xc3, 0x9a, 0x17, 0xe3, 0x6b, 0xa4, 0xa6, 0xb4, 0xd2, 0x38, 0xff, 0x94,
    0x4b, 0xac, 0xb4, 0x78, 0xcb, 0xed, 0x5e, 0xfc, 0xae, 0x78, 0x4d, 0x7b, 0xf4, 0xf2, 0xff, 0x80,
};

static void print_hex(const char* label, const uint8_t* bytes, size_t len) {
    size_t i;
    printf("%s0x", label);
    for (i = 0; i < len; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

/* Reports a failed call with its status, message and the JSON-RPC error
 * that caused it, if any; 1 on success. */
static int check(aa_status st, const char* what) {
    aa_rpc_error rpc;
    if (st != AA_OK) {
        fprintf(stderr, "%s failed with %s (%d): %s\n", what, aa_status_name(st), (int)st, aa_get_last_error());
        if (aa_get_last_rpc_error(&rpc))
            fprintf(stderr, "  %s answered %lld \"%s\" %s\n", rpc.method, (long long)rpc.code, rpc.message, rpc.data);
        return 0;
    }
    return 1;
}

#endif
