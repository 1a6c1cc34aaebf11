/* Compiled as strict C99 against the public header and linked with the
 * shared library: every declaration must be valid C, and the exported
 * functions must resolve. It also walks a short offline road. */
#include <stdio.h>
#include <string.h>

#include "vantor_aa.h"

/* Answers nonzero where sign_message_cb answers 0. main still expects aa_userop_sign to give
   AA_OK, because a Tessel account's validator signs through the message function. */
static int sign_hash_cb(void* user_data, const uint8_t* hash32, uint8_t* out_sig65) {
    (void)user_data;
    (void)hash32;
    memset(out_sig65, 0, 65);
    return 1;
}
/* Fills the signature with 0x1b, so its last byte, v, is 27. */
static int sign_message_cb(void* user_data, const uint8_t* message, size_t message_len, uint8_t* out_sig65) {
    (void)user_data;
    (void)message;
    (void)message_len;
    memset(out_sig65, 0x1b, 65);
    return 0;
}
/* Zero lets a request go on; a hook that returns 1 stops it. */
static int never_cancel(void* user_data) {
    (void)user_data;
    return 0;
}
static void get_address_cb(void* user_data, uint8_t* out_address20) {
    (void)user_data;
    memset(out_address20, 0x44, 20);
}

/* Returns 1 from the enclosing function at the first false condition, so in main it sets the exit
   status and leaves the handles to process exit. The do/while makes it a single statement. */
#define EXPECT(cond)                                                 \
    do {                                                             \
        if (!(cond)) {                                               \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                \
        }                                                            \
    } while (0)

int main(void) {
    /* Sets byte 0 to 1 and the rest to zero. Read big-endian that is 2^248, nonzero and below the
       group order, so it is a valid private key. */
    static const uint8_t key[32] = {1};
    aa_signer_callbacks callbacks = {sign_hash_cb, sign_message_cb, sign_hash_cb, get_address_cb};
    aa_context* ctx = NULL;
    aa_signer* local = NULL;
    aa_signer* custom = NULL;
    aa_account* account = NULL;
    aa_userop* op = NULL;
    aa_call call;
    uint8_t* json = NULL;
    size_t json_len = 0;
    uint8_t hash[32];
    aa_gas_price price = {0, 0};
    aa_paymaster_result pm;
    aa_gas_middleware_fn gas = NULL;
    aa_paymaster_middleware_fn paymaster = NULL;
    aa_http_transport_fn transport = NULL;
    aa_http_options http;
    aa_rpc_error rpc_error;

    memset(&pm, 0, sizeof pm);
    (void)price;
    /* Has to come before the first failing call: until then the message is an empty string, not a
       null pointer. */
    EXPECT(strcmp(aa_get_last_error(), "") == 0);
    EXPECT(aa_context_create("p", "", "", 1, NULL) == AA_ERR_NULL_ARGUMENT);
    EXPECT(aa_context_create("p", "", "", 1, &ctx) == AA_OK);
    EXPECT(aa_context_set_gas_middleware(ctx, gas) == AA_OK);
    EXPECT(aa_context_set_paymaster_middleware(ctx, paymaster) == AA_OK);
    EXPECT(aa_context_set_http_transport(ctx, transport, NULL) == AA_OK);
    /* Cleared first, so that a field not set below is zero or null. */
    memset(&http, 0, sizeof http);
    http.struct_size = sizeof http;
    http.connect_timeout_ms = 10000;
    http.request_timeout_ms = 30000;
    http.reuse_connections = 1;
    http.cancel = never_cancel;
    EXPECT(aa_context_set_http_options(ctx, &http) == AA_OK);
    EXPECT(strcmp(aa_version(), AA_VERSION_STRING) == 0 && AA_VERSION_NUMBER >= 200);
    EXPECT(strcmp(aa_status_name(AA_ERR_CANCELLED), "AA_ERR_CANCELLED") == 0);
    EXPECT(aa_get_last_rpc_error(&rpc_error) == 0);
    EXPECT(aa_signer_local(key, &local) == AA_OK);
    EXPECT(aa_signer_custom(&callbacks, NULL, &custom) == AA_OK);
    /* The refusal records a message naming the version, compared right away, before another
       failing call can replace it. */
    EXPECT(aa_account_create(ctx, local, 3, 0, &account) == AA_ERR_INVALID_VERSION);
    EXPECT(strcmp(aa_get_last_error(), "invalid tessel version: 3") == 0);
    EXPECT(aa_account_create(ctx, custom, 2, 7, &account) == AA_OK);

    memset(&call, 0, sizeof call);
    EXPECT(aa_userop_build(account, &call, 1, &op) == AA_OK);
    EXPECT(aa_userop_sign(op, account) == AA_OK);
    EXPECT(aa_userop_hash(op, account, hash) == AA_OK);
    /* 23 is the length of the text without its NUL: 1 + 14 + 1 + 6 + 1. */
    EXPECT(aa_userop_apply_gas_json(op, (const uint8_t*)"{\"callGasLimit\":\"0x10\"}", 23) == AA_OK);
    EXPECT(aa_userop_to_json(op, &json, &json_len) == AA_OK);
    /* The text is checked through json_len, without relying on a NUL behind it. */
    EXPECT(json_len > 0 && json[0] == '{' && json[json_len - 1] == '}');
    aa_free(json);

    /* Handles go in reverse order of dependence: the operation, its account, the signers, then the
       context. */
    EXPECT(aa_userop_destroy(op) == AA_OK);
    EXPECT(aa_account_destroy(account) == AA_OK);
    aa_signer_destroy(custom);
    aa_signer_destroy(local);
    aa_signer_destroy(NULL);
    aa_free(NULL);
    EXPECT(aa_context_destroy(ctx) == AA_OK);
    printf("c99 host: ok\n");
    return 0;
}
