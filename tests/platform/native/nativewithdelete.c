/* A test extension library that exports "Delete". */
#include <stdlib.h>
#include <string.h>

const char *Echo(const char *text) {
    size_t n = strlen(text);
    char *out = malloc(n + 3);
    memcpy(out, "<<", 2);
    memcpy(out + 2, text, n + 1);
    return out;
}

void Delete(const char *p) { free((void *)p); }
