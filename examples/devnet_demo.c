/*
 * The road end to end from a C host against the hosted endpoint: a version-1
 * Tessel account's counterfactual address, a first user operation that
 * deploys it and runs a batch of two calls (fees from the built-in gas
 * middleware), then a second one sponsored through the built-in paymaster
 * middleware, then a third prepared apart, shown for review, signed and
 * submitted; each waited for until its receipt arrives. Then the owner's own
 * address becomes a smart account (EIP-7702, EntryPoint v0.8): a first batch
 * carries the signed delegation to Simple7702Account, a second finds it in
 * place and carries none. The context keeps its connection open between
 * calls and bounds every call.
 *
 * Usage: devnet_demo PROJECT_ID CHAIN_ID [--address-only]
 * The hosted endpoint's base URL is the library's build setting. With
 * --address-only it prints the account address and exits (a script funds it
 * before the unsponsored first operation).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "demo_common.h"
#include "vantor_aa.h"

/* The value of a top-level JSON key in the receipt text, for display only. */
static void print_member(const uint8_t* json, size_t len, const char* key, const char* label) {
    char pattern[64];
    const char* text = (const char*)json;
    const char* hit = NULL;
    size_t i, plen;
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    plen = strlen(pattern);
    for (i = 0; i + plen <= len; ++i) {
        if (memcmp(text + i, pattern, plen) == 0) {
            hit = text + i + plen;
            break;
        }
    }
    if (hit == NULL) return;
    printf("%s", label);
    while (hit < text + len && *hit != ',' && *hit != '}') putchar(*hit++);
    printf("\n");
}

/* Polls in short rounds so the wait shows progress. */
static int wait_receipt(const aa_account* account, const uint8_t hash[32]) {
    uint8_t* receipt = NULL;
    size_t receipt_len = 0;
    int rounds;
    printf("waiting for the receipt");
    fflush(stdout);
    for (rounds = 0; rounds < 120; ++rounds) {
        aa_status st = aa_wait_for_user_operation_receipt(account, hash, 500, 100, &receipt, &receipt_len);
        if (st == AA_OK) break;
        if (st != AA_ERR_RECEIPT_TIMEOUT) {
            printf("\n");
            return check(st, "aa_wait_for_user_operation_receipt");
        }
        printf(".");
        fflush(stdout);
    }
    printf("\n");
    if (receipt == NULL) {
        fprintf(stderr, "no receipt within a minute\n");
        return 0;
    }
    print_member(receipt, receipt_len, "success", "  success:          ");
    {
        /* The transaction hash sits in the nested "receipt" object. */
        const char* nested = strstr((const char*)receipt, "\"transactionHash\":");
        if (nested != NULL && (size_t)(nested - (const char*)receipt) < receipt_len)
            print_member((const uint8_t*)nested, receipt_len - (size_t)(nested - (const char*)receipt),
                         "transactionHash", "  transaction hash: ");
    }
    {
        int ok = strstr((const char*)receipt, "\"success\":true") != NULL;
        aa_free(receipt);
        return ok;
    }
}

int main(int argc, char** argv) {
    aa_context* ctx = NULL;
    aa_signer* signer = NULL;
    aa_account* account = NULL;
    aa_account* own = NULL;
    uint8_t address[20];
    int32_t delegated = 0;
    int round;
    uint8_t hash[32];
    aa_call calls[2];
    aa_http_options http;
    aa_userop* prepared = NULL;
    uint8_t* review = NULL;
    size_t review_len = 0;
    int ok = 0;
    unsigned long long chain_id;

    if (argc < 3) {
        fprintf(stderr, "usage: %s PROJECT_ID CHAIN_ID [--address-only]\n", argv[0]);
        return 2;
    }
    chain_id = strtoull(argv[2], NULL, 10);

    if (!check(aa_context_create(argv[1], "", "", chain_id, &ctx), "aa_context_create")) goto done;
    if (!check(aa_context_set_gas_middleware(ctx, aa_gas_vantor), "aa_context_set_gas_middleware")) goto done;
    memset(&http, 0, sizeof http);
    http.struct_size = sizeof http;
    http.connect_timeout_ms = 10000;
    http.request_timeout_ms = 30000;
    http.reuse_connections = 1;
    if (!check(aa_context_set_http_options(ctx, &http), "aa_context_set_http_options")) goto done;
    if (!check(aa_signer_local(kTestKey, &signer), "aa_signer_local")) goto done;
    if (!check(aa_account_create(ctx, signer, 1, 0, &account), "aa_account_create")) goto done;
    if (!check(aa_account_get_address(account, address), "aa_account_get_address")) goto done;
    if (argc > 3 && strcmp(argv[3], "--address-only") == 0) {
        print_hex("", address, sizeof address);
        ok = 1;
        goto done;
    }
    print_hex("account address (counterfactual): ", address, sizeof address);

    /* Two calls: 1 wei to each of two addresses. */
    memset(calls, 0, sizeof calls);
    memset(calls[0].target, 0x55, 20);
    calls[0].value[31] = 1;
    memset(calls[1].target, 0x66, 20);
    calls[1].value[31] = 1;

    printf("sending operation 1: deploys the account, batch of two calls, fees from aa_gas_vantor\n");
    if (!check(aa_send_userop(account, calls, 2, hash), "aa_send_userop")) goto done;
    print_hex("  user operation hash: ", hash, sizeof hash);
    if (!wait_receipt(account, hash)) goto done;

    printf("sending operation 2: sponsored through aa_paymaster_vantor\n");
    if (!check(aa_context_set_paymaster_middleware(ctx, aa_paymaster_vantor), "aa_context_set_paymaster_middleware"))
        goto done;
    if (!check(aa_send_userop(account, calls, 1, hash), "aa_send_userop")) goto done;
    print_hex("  user operation hash: ", hash, sizeof hash);
    if (!wait_receipt(account, hash)) goto done;

    printf("preparing operation 3: every step but the signature, for review\n");
    if (!check(aa_prepare_userop(account, calls, 1, NULL, &prepared), "aa_prepare_userop")) goto done;
    if (!check(aa_userop_to_json(prepared, &review, &review_len), "aa_userop_to_json")) goto done;
    printf("  to review: %.*s\n", (int)review_len, (const char*)review);
    aa_free(review);
    /* A host that signs elsewhere (a hardware key) stores that signature with
     * aa_userop_set_signature instead. */
    if (!check(aa_userop_sign(prepared, account), "aa_userop_sign")) goto done;
    if (!check(aa_userop_send(prepared, account, hash), "aa_userop_send")) goto done;
    print_hex("  user operation hash: ", hash, sizeof hash);
    if (!wait_receipt(account, hash)) goto done;
    printf("all three operations succeeded\n");

    /* The same key's own address as a smart account. */
    if (!check(aa_account_create_7702(ctx, signer, NULL, &own), "aa_account_create_7702")) goto done;
    if (!check(aa_account_get_address(own, address), "aa_account_get_address")) goto done;
    print_hex("own address (EIP-7702, EntryPoint v0.8): ", address, sizeof address);
    for (round = 1; round <= 2; ++round) {
        if (!check(aa_account_is_deployed(own, &delegated), "aa_account_is_deployed")) goto done;
        printf("sending 7702 operation %d: batch of two calls, %s\n", round,
               delegated ? "already delegated, no authorization" : "with the signed authorization");
        if (!check(aa_send_userop(own, calls, 2, hash), "aa_send_userop")) goto done;
        print_hex("  user operation hash: ", hash, sizeof hash);
        if (!wait_receipt(own, hash)) goto done;
    }
    if (!check(aa_account_is_deployed(own, &delegated), "aa_account_is_deployed")) goto done;
    printf("own address delegated to Simple7702Account: %s\n", delegated ? "yes" : "no");
    if (!delegated) goto done;
    printf("all five operations succeeded\n");
    ok = 1;

done:
    if (prepared) aa_userop_destroy(prepared);
    if (own) aa_account_destroy(own);
    if (account) aa_account_destroy(account);
    aa_signer_destroy(signer);
    if (ctx) aa_context_destroy(ctx);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
