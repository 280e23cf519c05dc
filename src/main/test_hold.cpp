/*
 * Stops the caller at one point picked through the environment until standard input ends; without
 * the hooks macro the function is empty.
 */
#include "main/test_hold.h"

#ifdef CORVANE_TEST_HOOKS
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace corvane {

#ifdef CORVANE_TEST_HOOKS
void hold_for_test(const std::string& point) {
    const char* at = std::getenv("CORVANE_TEST_HOLD_AT");
    if (at == nullptr || point != at)
        return;
    const std::string line = "held at " + point + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0)
        return;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A read broken off by a signal is repeated; any other error releases the run.
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
}
#else
void hold_for_test(const std::string&) {}
#endif

}  // namespace corvane
