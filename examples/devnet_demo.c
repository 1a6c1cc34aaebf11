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
    {
        /* The receipt as typed values. */
        aa_receipt rc;
        int read_ok;
        memset(&rc, 0, sizeof rc);
        rc.struct_size = sizeof rc;
        read_ok = check(aa_receipt_read(receipt, receipt_len, &rc), "aa_receipt_read");
        aa_free(receipt);
        if (!read_ok) return 0;
        printf("  success:          %s\n", rc.success ? "true" : "false");
        print_hex("  transaction hash: ", rc.transaction_hash, sizeof rc.transaction_hash);
        printf("  block:            %llu\n", (unsigned long long)rc.block_number);
        return rc.success;
    }
}

/* A logger that drops the library's warning lines: the refusal below is
 * expected, and read as a decoded reason instead. */
static void quiet(void* user_data, const char* line) {
    (void)user_data;
    (void)line;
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

    /* A refusal, as the host reads it: an account without funds or paymaster. */
    {
        static const uint8_t kEmptyKey[32] = {[31] = 0x42};
        aa_signer* empty_signer = NULL;
        aa_account* empty = NULL;
        aa_revert why;
        aa_status st;
        if (!check(aa_context_set_paymaster_middleware(ctx, NULL), "aa_context_set_paymaster_middleware")) goto done;
        if (!check(aa_context_set_log(ctx, quiet, NULL), "aa_context_set_log")) goto done;
        if (!check(aa_signer_local(kEmptyKey, &empty_signer), "aa_signer_local")) goto done;
        st = aa_account_create(ctx, empty_signer, 1, 0, &empty);
        if (!check(st, "aa_account_create")) {
            aa_signer_destroy(empty_signer);
            goto done;
        }
        printf("sending from an account with no funds and no paymaster\n");
        st = aa_send_userop(empty, calls, 1, hash);
        memset(&why, 0, sizeof why);
        why.struct_size = sizeof why;
        if (st != AA_OK && aa_get_last_revert(&why))
            printf("  refused (%s): %s\n", aa_status_name(st), why.message);
        aa_account_destroy(empty);
        aa_signer_destroy(empty_signer);
        if (st == AA_OK || strcmp(why.entry_point_code, "AA21") != 0) goto done;
    }
    ok = 1;

done:
    if (prepared) aa_userop_destroy(prepared);
    if (own) aa_account_destroy(own);
    if (account) aa_account_destroy(account);
    aa_signer_destroy(signer);
    if (ctx) aa_context_destroy(ctx);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
