#pragma once
// The heap in use and the resident memory, read together between calls.
#include "fakes/memory.h"

#include <malloc.h>

namespace bench {

struct Memory {
    double heap_mb = 0;
    double resident_mb = 0;
};

inline Memory memory_now() {
    const auto info = mallinfo2();
    constexpr double MiB = 1024.0 * 1024.0;
    return {static_cast<double>(info.uordblks + info.hblkhd) / MiB,
            static_cast<double>(tellvane_test::process_memory("VmRSS")) / MiB};
}

} // namespace bench
