// The Windows program's terminate handler. It replaces the C++ runtime's default one, which
// prints the uncaught exception's demangled type to stderr: a window program has no stderr, and
// the default handler links the whole demangler (tens of kilobytes). Defining it here keeps the
// runtime's copy out of the link; std::terminate still ends the process the same way.
#include <cstdlib>

namespace __gnu_cxx {
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
