// Linked into every test program: the environment that the tests rely on, set before main()
// unless the caller already set it (ctest, a shell, or a debugger session).
#include <cstdlib>

#ifdef _WIN32
// The C library of Windows has no setenv.
static int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value);
}
#endif

namespace {

struct test_environment {
    test_environment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("LC_ALL", "C", 0);
        setenv("CORVANE_SOURCE_DIR", CORVANE_TEST_SOURCE_DIR, 0);
        setenv("CORVANE_BINARY_DIR", CORVANE_TEST_BINARY_DIR, 0);
        // Always: a practice's own mappings in the user's folder must not change what a test
        // reads. Tests of that folder point the variable at a folder of their own.
        setenv("XDG_CONFIG_HOME", CORVANE_TEST_BINARY_DIR "/no-user-config", 1);
    }
};

const test_environment environment;

}  // namespace
