/* After a local signer has signed and been destroyed, no copy of its private
 * key may remain anywhere in the process's writable memory: not in the heap,
 * not in the data segments, not in stale stack frames below the caller's.
 *
 * The test holds the key only masked, and unmasks it byte by byte while
 * comparing, so that its own memory never holds a plain copy. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "vantor_aa.h"

#define MASK 0xa5u

static uint8_t masked[32];

/* Number of places in [p, end) that hold the unmasked key. */
static size_t count_in(const volatile uint8_t* p, const volatile uint8_t* end) {
    size_t found = 0;
    for (; p + 32 <= end; ++p) {
        size_t j = 0;
        while (j < 32 && p[j] == (uint8_t)(masked[j] ^ MASK)) ++j;
        if (j == 32) ++found;
    }
    return found;
}

/* Scans every private writable mapping of the process. */
static size_t count_copies(void) {
    static char maps[1 << 20];
    int fd = open("/proc/self/maps", O_RDONLY);
    if (fd < 0) return (size_t)-1;
    size_t len = 0;
    ssize_t n;
    while (len < sizeof maps - 1 && (n = read(fd, maps + len, sizeof maps - 1 - len)) > 0) len += (size_t)n;
    close(fd);
    maps[len] = '\0';
    size_t found = 0;
    for (char* line = maps; *line != '\0';) {
        char* next = strchr(line, '\n');
        if (next != NULL) *next = '\0';
        unsigned long from = 0, to = 0;
        char perms[5] = {0};
        if (sscanf(line, "%lx-%lx %4s", &from, &to, perms) == 3 && perms[0] == 'r' && perms[1] == 'w' &&
            strstr(line, "[vvar") == NULL) {
            found += count_in((const volatile uint8_t*)from, (const volatile uint8_t*)to);
        }
        if (next == NULL) break;
        line = next + 1;
    }
    return found;
}

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                 \
        }                                                             \
    } while (0)

static int sign_with(const uint8_t* key) {
    aa_context* ctx = NULL;
    aa_signer* signer = NULL;
    aa_account* account = NULL;
    aa_userop* op = NULL;
    aa_call call;
    memset(&call, 0, sizeof call);
    memset(call.target, 0x77, 20);
    CHECK(aa_context_create("p", "", "", 1, &ctx) == AA_OK);
    CHECK(aa_signer_local(key, &signer) == AA_OK);
    CHECK(aa_account_create(ctx, signer, 1, 0, &account) == AA_OK);
    CHECK(aa_userop_build(account, &call, 1, &op) == AA_OK);
    CHECK(aa_userop_sign(op, account) == AA_OK);
    CHECK(aa_userop_sign(op, account) == AA_OK);
    CHECK(aa_userop_destroy(op) == AA_OK);
    CHECK(aa_account_destroy(account) == AA_OK);
    aa_signer_destroy(signer);
    CHECK(aa_context_destroy(ctx) == AA_OK);
    return 0;
}

int main(void) {
    uint8_t key[32];
    CHECK(getrandom(key, sizeof key, 0) == (ssize_t)sizeof key);
    key[0] = 0x3c; /* below the group order whatever the rest */
    for (size_t i = 0; i < 32; ++i) masked[i] = (uint8_t)(key[i] ^ MASK);

    CHECK(count_copies() == 1); /* the scan sees the test's own copy */
    const int rc = sign_with(key);
    explicit_bzero(key, sizeof key);
    CHECK(rc == 0);

    const size_t copies = count_copies();
    if (copies != 0) {
        fprintf(stderr, "%zu copies of the private key remain after aa_signer_destroy\n", copies);
        return 1;
    }
    return 0;
}
