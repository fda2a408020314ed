/*
 * Stores a working folder found in the arguments, prints that the window is not available, and
 * returns 101.
 */
#include "host/run_app.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "lib/startup.hpp"

namespace morvalen::host {

int run_app(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (auto cwd = parse_cwd_arg(args)) store_initial_cwd(std::move(*cwd));
    std::fprintf(stderr, "morvalen: the window is not available yet\n");
    return 101;
}

}  // namespace morvalen::host
