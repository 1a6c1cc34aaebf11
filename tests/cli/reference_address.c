/* The counterfactual address the library computes for KEY (64 hex digits),
 * VERSION and INDEX, printed as the tool prints it: the expected value of
 * the tool's `address` command. */
#include <stdio.h>
#include <stdlib.h>

#include "vantor_aa.h"

int main(int argc, char** argv) {
    uint8_t key[32];
    uint8_t address[20];
    aa_context* ctx = NULL;
    aa_signer* signer = NULL;
    aa_account* account = NULL;
    int ok = 0;
    int i;

    if (argc != 4) {
        fprintf(stderr, "usage: %s KEYHEX VERSION INDEX\n", argv[0]);
        return 2;
    }
    for (i = 0; i < 32; ++i) {
        unsigned byte;
        if (sscanf(argv[1] + 2 * i, "%2x", &byte) != 1) return 2;
        key[i] = (uint8_t)byte;
    }
    if (aa_context_create("", "", "", 1, &ctx) == AA_OK && aa_signer_local(key, &signer) == AA_OK &&
        aa_account_create(ctx, signer, (uint32_t)strtoul(argv[2], NULL, 10), (uint32_t)strtoul(argv[3], NULL, 10),
                          &account) == AA_OK &&
        aa_account_get_address(account, address) == AA_OK) {
        printf("0x");
        for (i = 0; i < 20; ++i) printf("%02x", address[i]);
        printf("\n");
        ok = 1;
    } else {
        fprintf(stderr, "failed: %s\n", aa_get_last_error());
    }
    if (account != NULL) aa_account_destroy(account);
    aa_signer_destroy(signer);
    if (ctx != NULL) aa_context_destroy(ctx);
    return ok ? 0 : 1;
}
