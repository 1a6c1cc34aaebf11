/*
 * Fills a buffer by calling getrandom until it is full, since one call may be interrupted or give
 * fewer bytes than asked.
 */
#include "utils/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace vantor {

bool fillRandom(std::span<std::uint8_t> out) noexcept {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = getrandom(out.data() + got, out.size() - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace vantor
