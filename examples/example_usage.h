/* The example programs' command line, shared by the C and C++ ones: -h, -help or --help prints
 * the program's usage line on standard output (exit 0); a number argument counts only when it is
 * wholly a number, so that a mistyped one is answered with the usage line on standard error
 * (exit 2) instead of being read as 0 (which would be domain 0). */
#ifndef EXAMPLE_USAGE_H
#define EXAMPLE_USAGE_H

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

/* True when an argument asks for the usage line. */
static inline int example_help_requested(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "-help") == 0 || strcmp(argv[i], "--help") == 0) {
            return 1;
        }
    }
    return 0;
}

/* True when the text is a whole decimal number (a sign allowed) within int's range. */
static inline int example_is_int(const char *text)
{
    if (text == NULL || text[0] == '\0') {
        return 0;
    }
    char *end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= INT_MIN && value <= INT_MAX;
}

/* True when every argument at the listed positions (ended by -1) that the command line holds is a
 * whole number. */
static inline int example_ints_at(int argc, char **argv, ...)
{
    int ok = 1;
    va_list positions;
    va_start(positions, argv);
    for (int i = va_arg(positions, int); i >= 0; i = va_arg(positions, int)) {
        if (i < argc && !example_is_int(argv[i])) {
            ok = 0;
        }
    }
    va_end(positions);
    return ok;
}

#endif
