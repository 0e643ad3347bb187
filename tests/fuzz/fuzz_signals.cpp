// The signal reader over any payload.
#include "fuzz.h"
#include "signals.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static_cast<void>(signals::read(fuzz::text(data, size)));
    return 0;
}
