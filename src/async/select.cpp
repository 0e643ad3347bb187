/*
 * Chooses the winner of select() among its ready sources, each set bit of the mask being equally
 * likely.
 */
#include "async/select.h"

#include <QRandomGenerator>
#include <bit>

namespace async::detail {

std::size_t random_bit(std::size_t mask) {
    const auto count = static_cast<quint32>(std::popcount(mask));
    auto pick = count > 1 ? QRandomGenerator::global()->bounded(count) : 0;
    for (std::size_t i = 0;; ++i) {
        if ((mask >> i & 1) != 0 && pick-- == 0)
            return i;
    }
}

} // namespace async::detail
