/* A host program built against the installed packages (scripts/package-check.sh).
 *
 *   consumer tessel                            the counterfactual addresses of
 *       the version-1 Tessel accounts of owner 0x44...44 at indexes 0, 1 and
 *       4294967295, one "index address" line each
 *   consumer authorization KEY CHAIN DELEGATE NONCE
 *       the EIP-7702 account of KEY (hex): its address, then the digest and
 *       the signature of its authorization: "address hash y_parity r s"
 *
 * Its output is compared with tests/fixtures/vectors.json; the library must
 * be built for the worked example's deployment (implementation 0x11...,
 * factory 0x22..., validator 0x33...). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vantor_aa.h>

static int fail(const char* what, aa_status status) {
    fprintf(stderr, "%s: %s (%s)\n", what, aa_status_name(status), aa_get_last_error());
    return 1;
}

static void print_hex(const uint8_t* bytes, size_t n, const char* end) {
    size_t i;
    printf("0x");
    for (i = 0; i < n; ++i) printf("%02x", bytes[i]);
    printf("%s", end);
}

static int read_hex(const char* text, uint8_t* out, size_t n) {
    size_t len, i;
    if (strncmp(text, "0x", 2) == 0) text += 2;
    len = strlen(text);
    if (len > 2 * n || len % 2 != 0) return 0;
    memset(out, 0, n);
    for (i = 0; i < len / 2; ++i) {
        unsigned value;
        if (sscanf(text + 2 * i, "%2x", &value) != 1) return 0;
        out[n - len / 2 + i] = (uint8_t)value;
    }
    return 1;
}

/* The owner of the worked example, 0x44...44, whose key nobody has: deriving
 * an address signs nothing. */
static void owner_address(void* user_data, uint8_t* out20) {
    (void)user_data;
    memset(out20, 0x44, 20);
}

static int no_hash_signature(void* user_data, const uint8_t* hash32, uint8_t* out_sig65) {
    (void)user_data, (void)hash32, (void)out_sig65;
    return 1;
}

static int no_message_signature(void* user_data, const uint8_t* message, size_t len, uint8_t* out_sig65) {
    (void)user_data, (void)message, (void)len, (void)out_sig65;
    return 1;
}

static int tessel(void) {
    static const uint32_t indexes[] = {0, 1, 4294967295u};
    aa_signer_callbacks callbacks;
    aa_context* ctx = NULL;
    aa_signer* signer = NULL;
    aa_status st;
    size_t i;
    callbacks.sign_hash = no_hash_signature;
    callbacks.sign_message = no_message_signature;
    callbacks.sign_typed_data_hash = no_hash_signature;
    callbacks.get_address = owner_address;
    if ((st = aa_context_create("", "", "", 1, &ctx)) != AA_OK) return fail("aa_context_create", st);
    if ((st = aa_signer_custom(&callbacks, NULL, &signer)) != AA_OK) return fail("aa_signer_custom", st);
    for (i = 0; i < sizeof indexes / sizeof indexes[0]; ++i) {
        aa_account* account = NULL;
        uint8_t address[20];
        if ((st = aa_account_create(ctx, signer, 1, indexes[i], &account)) != AA_OK)
            return fail("aa_account_create", st);
        if ((st = aa_account_get_address(account, address)) != AA_OK) return fail("aa_account_get_address", st);
        printf("%lu ", (unsigned long)indexes[i]);
        print_hex(address, 20, "\n");
        aa_account_destroy(account);
    }
    aa_signer_destroy(signer);
    aa_context_destroy(ctx);
    return 0;
}

static int authorization(char** argv) {
    uint8_t key[32], delegate[20], address[20], hash[32];
    aa_context* ctx = NULL;
    aa_signer* signer = NULL;
    aa_account* account = NULL;
    aa_authorization auth;
    aa_status st;
    if (!read_hex(argv[0], key, 32) || !read_hex(argv[2], delegate, 20)) {
        fprintf(stderr, "malformed key or delegate\n");
        return 2;
    }
    if ((st = aa_context_create("", "", "", strtoull(argv[1], NULL, 10), &ctx)) != AA_OK)
        return fail("aa_context_create", st);
    if ((st = aa_signer_local(key, &signer)) != AA_OK) return fail("aa_signer_local", st);
    if ((st = aa_account_create_7702(ctx, signer, delegate, &account)) != AA_OK)
        return fail("aa_account_create_7702", st);
    if ((st = aa_account_get_address(account, address)) != AA_OK) return fail("aa_account_get_address", st);
    memset(&auth, 0, sizeof auth);
    auth.struct_size = sizeof auth;
    if ((st = aa_account_sign_authorization(account, strtoull(argv[3], NULL, 10), &auth)) != AA_OK)
        return fail("aa_account_sign_authorization", st);
    if ((st = aa_authorization_hash(&auth, hash)) != AA_OK) return fail("aa_authorization_hash", st);
    print_hex(address, 20, " ");
    print_hex(hash, 32, " ");
    printf("%u ", (unsigned)auth.y_parity);
    print_hex(auth.r, 32, " ");
    print_hex(auth.s, 32, "\n");
    aa_account_destroy(account);
    aa_signer_destroy(signer);
    aa_context_destroy(ctx);
    return 0;
}

int main(int argc, char** argv) {
    if (strcmp(aa_version(), AA_VERSION_STRING) != 0) {
        fprintf(stderr, "header %s, library %s\n", AA_VERSION_STRING, aa_version());
        return 1;
    }
    if (argc == 2 && strcmp(argv[1], "tessel") == 0) return tessel();
    if (argc == 6 && strcmp(argv[1], "authorization") == 0) return authorization(argv + 2);
    fprintf(stderr, "usage: consumer tessel | consumer authorization KEY CHAIN DELEGATE NONCE\n");
    return 2;
}
