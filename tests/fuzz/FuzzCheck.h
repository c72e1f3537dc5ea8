#pragma once

#include <cstdio>
#include <cstdlib>

// A property that does not hold is a finding: print it and abort, so libFuzzer keeps the
// input that broke it as a crash file.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
