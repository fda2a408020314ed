// The usage scan as a process of its own, for bench_usage: prints the reply of one scan.
#include <cstdio>

#include "usage/scan.hpp"

int main() {
    const auto u = morvalen::usage::compute_usage_today();
    if (!u) {
        std::fprintf(stderr, "%s\n", u.error().text.c_str());
        return 1;
    }
    std::printf("%s\n", morvalen::usage::to_json(*u).dump().c_str());
    return 0;
}
