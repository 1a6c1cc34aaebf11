/* A tiny host program built against an installed libvantor_aa: it prints the
 * header's and the loaded library's versions, the counterfactual address of
 * a fixed key's version-1 account, and the path the library was loaded from
 * (read from /proc/self/maps). */
#include <stdio.h>
#include <string.h>

#include "vantor_aa.h"

static int print_library_path(void) {
    char line[4096];
    int found = 0;
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) return 0;
    while (!found && fgets(line, sizeof line, maps) != NULL) {
        const char* path = strchr(line, '/');
        if (path != NULL && strstr(path, "/libvantor_aa.so") != NULL) {
            printf("library %s", path);
            found = 1;
        }
    }
    fclose(maps);
    return found;
}

int main(void) {
    uint8_t key[32];
    uint8_t address[20];
    aa_context* ctx = NULL;
    aa_signer* signer = NULL;
    aa_account* account = NULL;
    int ok = 0;
    size_t i;

    for (i = 0; i < sizeof key; ++i) key[i] = (uint8_t)(i + 1);
    if (aa_context_create("", "", "", 1, &ctx) == AA_OK && aa_signer_local(key, &signer) == AA_OK &&
        aa_account_create(ctx, signer, 1, 0, &account) == AA_OK &&
        aa_account_get_address(account, address) == AA_OK) {
        printf("header %s\nversion %s\naddress 0x", AA_VERSION_STRING, aa_version());
        for (i = 0; i < sizeof address; ++i) printf("%02x", address[i]);
        printf("\n");
        ok = print_library_path();
    } else {
        fprintf(stderr, "failed: %s\n", aa_get_last_error());
    }
    if (account != NULL) aa_account_destroy(account);
    aa_signer_destroy(signer);
    if (ctx != NULL) aa_context_destroy(ctx);
    return ok ? 0 : 1;
}
