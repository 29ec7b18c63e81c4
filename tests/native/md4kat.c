/* A plain C program hashing messages with the exported mdfour (through the
 * header): each line of stdin is one message in hex; prints each digest in
 * upper-case hex, one line each. The CI's harness for other targets feeds it
 * the known answers' messages. */
#include <stdio.h>
#include <string.h>

#include "hashwick.h"

int main(void) {
    static char line[8192];
    static unsigned char message[sizeof line / 2];
    while (fgets(line, sizeof line, stdin)) {
        size_t n = strcspn(line, "\r\n"), i;
        unsigned char digest[16];
        if (line[n] == '\0' && n == sizeof line - 1) return 1; /* longer than the buffer */
        for (i = 0; i + 1 < n; i += 2) {
            unsigned byte;
            if (sscanf(line + i, "%2x", &byte) != 1) return 1;
            message[i / 2] = (unsigned char)byte;
        }
        if (i != n) return 1; /* an odd number of digits */
        mdfour(digest, message, (int)(n / 2));
        for (i = 0; i < 16; ++i) printf("%02X", digest[i]);
        printf("\n");
    }
    return 0;
}
