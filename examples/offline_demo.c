/*
 * Offline road of libvantor_aa from a C host: a local signer from a fixed
 * test key, a version-1 Tessel account, its counterfactual address, and a
 * two-call user operation built, signed, hashed and written as JSON.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "demo_common.h"
#include "vantor_aa.h"

int main(void) {
    aa_context* ctx = NULL;
    aa_signer* signer = NULL;
    aa_account* account = NULL;
    aa_userop* op = NULL;
    uint8_t address[20];
    uint8_t hash[32];
    uint8_t* json = NULL;
    size_t json_len = 0;
    int ok = 0;

    /* Two calls: 1 wei to one address, and a call with 4 bytes of data. */
    static const uint8_t selector[4] = {0xde, 0xad, 0xbe, 0xef};
    aa_call calls[2];
    memset(calls, 0, sizeof calls);
    memset(calls[0].target, 0x55, 20);
    calls[0].value[31] = 1;
    memset(calls[1].target, 0x66, 20);
    calls[1].data = selector;
    calls[1].data_len = sizeof selector;

    if (!check(aa_context_create("", "", "http://127.0.0.1:8545", 31337, &ctx), "aa_context_create")) goto done;
    if (!check(aa_signer_local(kTestKey, &signer), "aa_signer_local")) goto done;
    if (!check(aa_account_create(ctx, signer, 1, 0, &account), "aa_account_create")) goto done;
    if (!check(aa_account_get_address(account, address), "aa_account_get_address")) goto done;
    print_hex("account address:   ", address, sizeof address);

    if (!check(aa_userop_build(account, calls, 2, &op), "aa_userop_build")) goto done;
    if (!check(aa_userop_sign(op, account), "aa_userop_sign")) goto done;
    if (!check(aa_userop_hash(op, account, hash), "aa_userop_hash")) goto done;
    print_hex("user operation hash: ", hash, sizeof hash);
    if (!check(aa_userop_to_json(op, &json, &json_len), "aa_userop_to_json")) goto done;
    printf("user operation JSON: %.*s\n", (int)json_len, (const char*)json);
    ok = 1;

done:
    aa_free(json);
    if (op) aa_userop_destroy(op);
    if (account) aa_account_destroy(account);
    aa_signer_destroy(signer);
    if (ctx) aa_context_destroy(ctx);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
