#pragma once
// UniFFI's byte buffer and call status, as the media library's exported C
// functions take them. One definition for the library's callers and for the
// tests' stand-in library, so that both sides name the same C types.

#include <cstdint>

extern "C" {

struct RustBuffer {
    std::uint64_t capacity;
    std::uint64_t len;
    std::uint8_t* data;
};

struct RustCallStatus {
    std::int8_t code;
    RustBuffer error_buf;
};
}
