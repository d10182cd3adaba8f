/* A test extension library without "Delete": its results are never used. */
const char *Echo(const char *text) {
    (void)text;
    return "static";
}
