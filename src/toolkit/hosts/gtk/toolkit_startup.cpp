// The window toolkit's start-up with the settings only this process is meant to see.
#include <cstdlib>
#include <string>

#include "toolkit/hosts/gtk/gtk_host.h"

namespace tk {
namespace gtk {

const char kToolkitGlVariable[] = "GDK_GL";

bool RunToolkitStartup(bool (*start)()) {
    // The window draws with cairo alone, yet GDK opens OpenGL (Mesa and its LLVM, about 50 MiB)
    // to probe visuals when the display opens. GDK reads the variable only then, so it is set for
    // the start-up and put back as it was before any program of ours is started.
    const char* previous = std::getenv(kToolkitGlVariable);
    const bool hadPrevious = previous != nullptr;
    const std::string saved = hadPrevious ? previous : "";
    setenv(kToolkitGlVariable, "disable", 1);
    const bool started = start();
    if (hadPrevious) {
        setenv(kToolkitGlVariable, saved.c_str(), 1);
    } else {
        unsetenv(kToolkitGlVariable);
    }
    return started;
}

}  // namespace gtk
}  // namespace tk
