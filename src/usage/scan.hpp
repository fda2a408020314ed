// The agent's token use and cost over the trailing 24 hours, from its session logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json_read.hpp"
#include "base/result.hpp"
#include "usage/line_scan.hpp"
#include "usage/rfc3339.hpp"

namespace morvalen::usage {

struct UsageToday {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    double cost_usd = 0.0;
    std::uint64_t messages = 0;
    bool found = false;
};

json to_json(const UsageToday& u);

// Appends every *.jsonl file below dir, depth first in listing order. Links to
// folders are followed; a link back to a folder on the current path (a cycle) is not.
void collect_jsonl_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& files);

// Scans logs_dir (the agent's projects folder) for lines at or after cutoff. Files are read in
// parallel on up to threads threads (0: one per core); the sums, the line costs included, are
// added in file and line order, as one thread reading file after file would add them.
UsageToday scan_logs(const std::filesystem::path& logs_dir, Instant cutoff, unsigned threads = 0);

// The scan of ~/.claude/projects over the last 24 hours; "no home dir" without a home.
Result<UsageToday> compute_usage_today();

}  // namespace morvalen::usage
