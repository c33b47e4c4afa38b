#pragma once

#include <cstdio>

namespace fuzz {

// A broken property ends the run like a crash, so that libFuzzer keeps the input.
inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        __builtin_trap();
    }
}

}  // namespace fuzz
