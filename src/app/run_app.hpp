// run_app: start-up, the window and the event loop.
#pragma once

namespace morvalen::host {

// Returns the process's exit code.
int run_app(int argc, char** argv);

}  // namespace morvalen::host
