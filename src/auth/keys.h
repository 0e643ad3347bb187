#pragma once
// The device key, its signatures and the DPoP proofs made with it.

#include "async/clock.h"
#include "error.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace auth {

using Bytes = std::vector<std::uint8_t>;

// The device's P-256 key pair: the secret scalar and the public point, each
// coordinate 32 bytes big-endian. It has no printing operator on purpose.
class DeviceKey {
public:
    // The key of a 32-byte big-endian scalar, or none when it is 0 or not
    // below the group order.
    static std::optional<DeviceKey> from_scalar(const std::array<std::uint8_t, 32>& scalar);

    const std::array<std::uint8_t, 32>& secret() const { return secret_; }
    const std::array<std::uint8_t, 32>& x() const { return x_; }
    const std::array<std::uint8_t, 32>& y() const { return y_; }

private:
    DeviceKey() = default;
    std::array<std::uint8_t, 32> secret_{};
    std::array<std::uint8_t, 32> x_{};
    std::array<std::uint8_t, 32> y_{};
};

// Fills the buffer with random bytes, or fails with "no random numbers: {}".
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

// The operating system's random source.
Status system_random(std::span<std::uint8_t> out);

Result<DeviceKey> new_key();
Result<DeviceKey> new_key(const RandomSource& random);

// Unpadded URL-safe base64.
std::string base64url(std::span<const std::uint8_t> bytes);
std::string base64url(std::string_view bytes);
// The strict decoder of stored key text: only the 64 URL-safe characters.
Result<Bytes> from_base64url(std::string_view text);

// The device key of stored key text.
Result<DeviceKey> key_from_text(std::string_view text);

// ES256 with a deterministic nonce: r then s, 32 bytes each.
Result<std::array<std::uint8_t, 64>> sign(const DeviceKey& key, std::string_view message);

// A DPoP proof for one request, stamped with the clock's wall-clock time.
Result<std::string> proof(const DeviceKey& key, std::string_view method, std::string_view url,
                          const async::Clock& clock = async::real_clock());
} // namespace auth
