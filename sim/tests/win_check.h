/* The check of the plain-C Windows test programs: a failed condition is
 * counted and printed with its line and the values got, and the program
 * goes on, so one run shows every failure. */
#ifndef WIN_CHECK_H
#define WIN_CHECK_H

#include <stdio.h>

static int failures;

#define CHECK(condition, ...)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            ++failures;                                                                                                \
            printf("FAIL line %d: %s: ", __LINE__, #condition);                                                        \
            printf(__VA_ARGS__);                                                                                       \
            printf("\n");                                                                                              \
        }                                                                                                              \
    } while (0)

#endif
