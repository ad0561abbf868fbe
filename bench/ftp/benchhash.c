/* Password digests for the benchmark's log-in accounts:
 *   benchhash argon2id PASSWORD   ->  $argon2id$... (libsodium, interactive limits)
 *   benchhash sha512 PASSWORD     ->  $6$...        (crypt, as in /etc/shadow)
 *   benchhash check DIGEST PASSWORD -> milliseconds one check of that digest costs here
 */
#include <crypt.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* Milliseconds on the monotonic clock, which clock adjustments cannot move; only the difference
   between two calls means anything. */
static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Verifies the password against the digest five times and prints the mean cost of one check in
   milliseconds. It returns 1 at the first failed verification and prints nothing, so a wrong
   password never produces a timing. */
static int checkCost(const char *digest, const char *pw) {
    enum { rounds = 5 };
    struct crypt_data data;
    double start = nowMs();
    for (int i = 0; i < rounds; ++i) {
        /* Digests starting "$argon2" go to libsodium. Any other digest goes to crypt_r, which
           rehashes with the salt and method stored in the digest and must reproduce the digest
           exactly. */
        if (strncmp(digest, "$argon2", 7) == 0) {
            if (crypto_pwhash_str_verify(digest, pw, strlen(pw)) != 0) return 1;
        } else {
            /* The crypt_data is zeroed before every call, so each call starts from a fresh state. */
            memset(&data, 0, sizeof data);
            const char *out = crypt_r(pw, digest, &data);
            if (out == NULL || strcmp(out, digest) != 0) return 1;
        }
    }
    /* Example: five checks taking 250 ms in all print 50.00. */
    printf("%.2f\n", (nowMs() - start) / rounds);
    return 0;
}

int main(int argc, char **argv) {
    /* Only the four-argument form with "check" as the verb measures; every other form must have
       exactly three arguments. */
    if (argc == 4 && strcmp(argv[1], "check") == 0 && sodium_init() >= 0)
        return checkCost(argv[2], argv[3]);
    if (argc != 3 || sodium_init() < 0) {
        fprintf(stderr, "usage: benchhash argon2id|sha512 PASSWORD\n");
        return 2;
    }
    const char *pw = argv[2];
    if (strcmp(argv[1], "argon2id") == 0) {
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(out, pw, strlen(pw), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            return 1;
        puts(out);
        return 0;
    }
    if (strcmp(argv[1], "sha512") == 0) {
        static const char alphabet[] =
            "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        /* The setting is "$6$", 16 salt characters, a closing '$' and the terminator: 3 + 16 + 2 =
           21 bytes, indices 0 to 20. */
        char setting[3 + 16 + 2] = "$6$";
        /* randombytes_uniform(64) returns 0 to 63 without modulo bias, so each salt character is
           drawn evenly from the 64-character crypt alphabet. */
        for (int i = 0; i < 16; ++i) setting[3 + i] = alphabet[randombytes_uniform(64)];
        setting[19] = '$';
        setting[20] = '\0';
        struct crypt_data data;
        memset(&data, 0, sizeof data);
        const char *out = crypt_r(pw, setting, &data);
        /* Requiring a leading '$' rejects a NULL result and any output that is not a digest. */
        if (out == NULL || out[0] != '$') return 1;
        puts(out);
        return 0;
    }
    fprintf(stderr, "benchhash: unknown kind %s\n", argv[1]);
    return 2;
}
