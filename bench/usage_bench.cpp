// The usage scan over a generated agent log tree, against `ccusage daily --json --offline`
// (ccusage@20.0.24, its native build, installed from npm into a temporary folder) over the same
// tree. Prints wall time, CPU time and peak RSS of both and the ratios.
//
//   bench_usage [--size MB]... [--rounds N] [--scanner PATH] [--ccusage PATH]
//   bench_usage --generate HOME MB     (only writes the tree to HOME/.claude/projects)
//
// Default sizes 100 and 1000 MB, 3 rounds. Each measured run is a child process; ours runs
// bench_usage_scan (or --scanner) with HOME pointing at the tree. The two alternate round by
// round and the medians are compared, so a busy machine weighs on both alike.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/paths.hpp"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Wall and CPU time are in seconds, peak resident memory in MiB. status is the raw wait status,
// which is 0 only when the child exited normally with code 0; another exit code or a signal makes
// it non-zero.
struct Run {
    double wall = 0, cpu = 0, rss_mib = 0;
    int status = 0;
};

// Runs argv with the given extra environment, stdout to out_file (or /dev/null); measures it.
Run measure(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_file) {
    // The overrides go in first and an inherited variable is added only when no override has its
    // name, so the child does not get two values of HOME.
    std::vector<std::string> envs = env;
    for (char** e = environ; *e; ++e) {
        const std::string_view kv(*e);
        // The name keeps its '=', so an override "HOME=/x" hides HOME but not HOMEPAGE. An entry
        // without '=' gives npos + 1, which wraps to 0: the name is then empty, matches any
        // override, and the entry is dropped unless env is empty.
        const auto name = kv.substr(0, kv.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& s) { return s.starts_with(name); }))
            envs.emplace_back(kv);
    }
    // These arrays borrow the buffers of argv and envs, so neither may change before the spawn has
    // returned. The null pointer at the end of each is how the child's argument and environment
    // lists are terminated.
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only descriptor 1 is redirected. Standard error stays shared with the bench, so what a child
    // complains about still reaches the terminal.
    posix_spawn_file_actions_addopen(&fa, 1, out_file.empty() ? "/dev/null" : out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Started before the spawn and read after the wait, so process creation, exec and exit all
    // count towards the wall time.
    const auto t0 = Clock::now();
    pid_t pid;
    Run r;
    // posix_spawn takes a[0] as a path and does not search PATH, so the first argument has to name
    // the program file itself.
    if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) {
        std::perror(a[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&fa);
    struct rusage ru {};
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would add up the
    // CPU time of all earlier runs and keep the largest peak among them.
    wait4(pid, &r.status, 0, &ru);
    r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // User and system time over all the child's threads, so a parallel run can use more CPU than
    // wall time. The microseconds are scaled: 1 s and 500,000 us give 1.5.
    r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    // Linux counts ru_maxrss in KiB, so 32768 becomes 32.0 MiB.
    r.rss_mib = ru.ru_maxrss / 1024.0;
    return r;
}

// Escaped message text cut from a pool of pieces, at piece boundaries so every cut is valid JSON.
class TextPool {
public:
    // Draws random pieces until the text reaches 8 MiB. Building it once makes a later cut a
    // search and a view, with no new text to assemble.
    explicit TextPool(std::mt19937_64& rng) {
        static const char* const kPieces[] = {
            "the ",   "function ", "return ",     "value ",  "const ",      "file ",      "error ",
            "test ",  "build ",    "usage ",      "config ", "=> ",         "{ ",         "} ",
            "(x) ",   "\\n",       "\\n    ",     "\\\"",    "\\\\",        "\\t",        "é ",
            "naïve ", "日本語 ",   "→ ",          "😀 ",      "\\u001b[32m", "\\u001b[0m", "src/usage/scan.cpp ",
            "42 ",    "0x1F ",     "// comment ", "<div> "};
        while (text_.size() < (8u << 20)) {
            // Noted before its piece is appended. No piece is empty, so the offsets rise strictly,
            // which the binary search in cut() relies on.
            starts_.push_back(text_.size());
            text_ += kPieces[rng() % std::size(kPieces)];
        }
        starts_.push_back(text_.size());
    }
    // About n bytes.
    std::string_view cut(std::size_t n, std::mt19937_64& rng) const {
        n = std::min(n, text_.size() / 2);
        // Starting among the first half of the boundaries leaves room for the bytes that follow.
        // The callers ask for fewer than 60,000 of the 8 MiB.
        const std::size_t from = starts_[rng() % (starts_.size() / 2)];
        // Rounded up to a boundary: from 100 with n 50 and boundaries at 148 and 155, the cut ends
        // at 155 and is 55 bytes long. This way no escape and no multi-byte character is split.
        const std::size_t to = *std::lower_bound(starts_.begin(), starts_.end(), from + n);
        // The view points into text_, so it is valid only while the pool lives.
        return std::string_view(text_).substr(from, to - from);
    }

private:
    std::string text_;
    std::vector<std::size_t> starts_;
};

// Random digits in the shape of a version 4 UUID, with the version digit fixed at 4 and the
// variant digit at a. The text is 36 characters long.
std::string uuid(std::mt19937_64& rng) {
    char b[40];
    std::snprintf(b, sizeof b, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(rng()),
                  static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned>(rng() & 0xFFF),
                  static_cast<unsigned>(rng() & 0xFFF), static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    return b;
}

// Milliseconds since the epoch as an ISO 8601 time in UTC: 1500 gives 1970-01-01T00:00:01.500Z. A
// negative ms would give a negative remainder and break the last field.
std::string stamp(std::int64_t ms) {
    const std::time_t s = ms / 1000;
    std::tm tm{};
    gmtime_r(&s, &tm);
    char b[80];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return b;
}

// Session files of about 7 MB each, in a dozen project folders. Lines take turns as a user
// turn (a prompt or a tool result, often long) and an assistant reply with its usage, both with
// the metadata every line carries; timestamps run over the last 36 hours.
void generate(const fs::path& projects, std::size_t bytes) {
    // The seed is fixed, so repeated runs of one build draw the same text, ids and sizes; the
    // timestamps alone follow the clock.
    std::mt19937_64 rng(1);
    const TextPool pool(rng);
    static const char* const kModels[] = {"claude-opus-4-1-20250805", "claude-sonnet-4-20250514",
                                          "claude-sonnet-4-5-20250929", "claude-3-5-haiku-20241022"};
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Integer division: 100 MB makes 13 files of about 7.69 MB each, 1000 MB makes 138. Anything
    // below 7.2 MB still makes one file.
    const std::size_t files = std::max<std::size_t>(1, bytes / (7'200'000));
    const std::size_t per_file = bytes / files;
    std::string out;
    for (std::size_t f = 0; f < files; ++f) {
        const fs::path dir = projects / ("-home-dev-project-" + std::to_string(f % 12));
        fs::create_directories(dir);
        const std::string session = uuid(rng);
        const std::string cwd = "/home/dev/project-" + std::to_string(f % 12);
        // A session begins between 36 and 6 hours ago. Each turn then adds 2 to just under 22
        // seconds, so times only rise within a file.
        std::int64_t t = now_ms - 36LL * 3600 * 1000 + static_cast<std::int64_t>(rng() % (30ULL * 3600 * 1000));
        // Pasted into the JSON as it stands: a bare null for the first turn, afterwards the
        // previous turn's id with its quotes already around it.
        std::string parent = "null";
        std::ofstream file(dir / (session + ".jsonl"), std::ios::binary);
        std::size_t written = 0;
        // The size is checked before a line, not during it, so the last line may carry a file past
        // per_file and the tree ends up slightly larger than asked for.
        for (std::size_t turn = 0; written < per_file; ++turn) {
            out.clear();
            const std::string id = uuid(rng);
            // Ends in a comma, so another member has to follow it directly; both branches below do
            // that.
            const std::string meta = R"({"parentUuid":)" + parent +
                                     R"(,"isSidechain":false,"userType":"external","cwd":")" + cwd +
                                     R"(","sessionId":")" + session + R"(","version":"2.0.14","gitBranch":"main",)";
            t += 2000 + static_cast<std::int64_t>(rng() % 20000);
            if (turn % 2 == 0) {
                // Tool results dominate the bytes: a few KB usually, sometimes far more.
                const std::size_t n = rng() % 10 == 0 ? 10'000 + rng() % 50'000 : 200 + rng() % 3000;
                out += meta;
                out += R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" + id.substr(0, 8) +
                       R"(","type":"tool_result","content":")";
                // Goes between the quotes without escaping, because the pool's pieces are already
                // written as JSON string content.
                out += pool.cut(n, rng);
                out += R"("}]},"uuid":")" + id + R"(","timestamp":")" + stamp(t) + R"(","toolUseResult":{"stdout":")";
                // A second, independent cut of a quarter the size: with n at 4000 a user line
                // carries about 5000 bytes of text.
                out += pool.cut(n / 4, rng);
                out += R"(","stderr":"","interrupted":false}})";
            } else {
                const std::size_t n = 100 + rng() % 3000;
                char usage[400];
                // Formatted apart from the rest because it is mostly numbers. Even with the widest
                // counts the result stays well under the buffer's 400 bytes.
                std::snprintf(usage, sizeof usage,
                              R"({"input_tokens":%u,"cache_creation_input_tokens":%u,"cache_read_input_tokens":%u,)"
                              R"("cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":0},)"
                              R"("output_tokens":%u,"service_tier":"standard"})",
                              static_cast<unsigned>(rng() % 40), static_cast<unsigned>(rng() % 30000),
                              static_cast<unsigned>(rng() % 150000), static_cast<unsigned>(rng() % 3000));
                out += meta;
                // The message id and the request id are both cut from this turn's own uuid, so
                // replies do not repeat one another's ids.
                out += R"("message":{"id":"msg_01)" + id.substr(0, 22) +
                       R"(","type":"message","role":"assistant","model":")" + kModels[rng() % std::size(kModels)] +
                       R"(","content":[{"type":"text","text":")";
                out += pool.cut(n, rng);
                out += R"("}],"stop_reason":null,"stop_sequence":null,"usage":)";
                out += usage;
                // The first brace closes the message object; the members after it belong to the
                // line itself again.
                out += R"(},"requestId":"req_011)" + id.substr(0, 20) + R"(","type":"assistant","uuid":")" + id +
                       R"(","timestamp":")" + stamp(t) + "\"}";
            }
            out += '\n';
            file << out;
            written += out.size();
            parent = "\"" + id + "\"";
        }
    }
}

// Works on its own copy, since it sorts. v must not be empty, which holds because at least one
// round runs. For an even count it takes the upper middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Returns what the shell command printed on stdout. If it cannot be started or ends with a
// non-zero status the result is empty, even when some output had been read.
std::string run_capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        if (pclose(p) != 0) out.clear();
    }
    return out;
}

}  // namespace

// Reads the options, gets ccusage if no path was given, then for each size builds a tree, warms
// both programs up, measures them in turn, prints medians and deletes the tree. The exit status is
// 1 when the installation or any measured run failed.
int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--generate") {
        generate(fs::path(argv[2]) / ".claude" / "projects", std::stoul(argv[3]) * 1'000'000);
        return 0;
    }
    std::vector<std::size_t> sizes;
    int rounds = 3;
    std::string scanner, ccusage;
    // Options are read as name and value pairs. An unknown name is skipped along with its value,
    // and a last name without a value is ignored. --size adds to the list, while for the others
    // the last one counts.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view a = argv[i];
        if (a == "--size") sizes.push_back(std::stoul(argv[i + 1]));
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--scanner") scanner = argv[i + 1];
        else if (a == "--ccusage") ccusage = argv[i + 1];
    }
    if (sizes.empty()) sizes = {100, 1000};
    if (scanner.empty()) {
        const auto dir = morvalen::platform::executable_dir();
        scanner = ((dir ? *dir : fs::path(".")) / "bench_usage_scan").string();
    }
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/morvalen-usage-bench-XXXXXX";
    const fs::path tmp = ::mkdtemp(tmpl);
    if (ccusage.empty()) {
        std::printf("installing ccusage@20.0.24 from npm into %s\n", tmp.c_str());
        // npm's own output is sent to stderr, which leaves stdout to the report.
        const std::string cmd = "npm install --prefix '" + (tmp / "npm").string() +
                                "' --no-audit --no-fund --no-save --loglevel=error ccusage@20.0.24 >&2";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "npm install failed\n");
            // This return does not reach the clean-up at the end of main, so it removes the folder
            // itself.
            fs::remove_all(tmp);
            return 1;
        }
        // The path names the Linux x64 package, so another platform needs --ccusage. Running the
        // binary directly keeps a Node start-up out of the figures.
        ccusage = (tmp / "npm/node_modules/@ccusage/ccusage-linux-x64/bin/ccusage").string();
        fs::permissions(ccusage, fs::perms::owner_exec, fs::perm_options::add);  // npm leaves it without
    }
    std::printf("ccusage %s", run_capture("'" + ccusage + "' --version").c_str());

    int failed = 0;
    for (const std::size_t mb : sizes) {
        const fs::path home = tmp / ("home-" + std::to_string(mb));
        const fs::path projects = home / ".claude" / "projects";
        const auto g0 = Clock::now();
        // In a child of its own, so that the generator's memory is not part of the peak RSS that
        // the measured children inherit from this process across their exec.
        if (const pid_t pid = fork(); pid == 0) {
            generate(projects, mb * 1'000'000);
            // _Exit skips the flush of stdio buffers, so text the parent had buffered before the
            // fork is not printed a second time by the child.
            std::_Exit(0);
        } else {
            int st = 0;
            waitpid(pid, &st, 0);
        }
        std::size_t total = 0, files = 0;
        for (const auto& e : fs::recursive_directory_iterator(projects))
            if (e.is_regular_file()) total += e.file_size(), ++files;
        std::printf("\n== %zu MB tree: %zu files, %.1f MB, generated in %.1f s\n", mb, files, total / 1e6,
                    std::chrono::duration<double>(Clock::now() - g0).count());
        // These replace the caller's values in measure(), so a program that follows any of the
        // three folder variables ends up in the generated tree.
        const std::vector<std::string> env = {"HOME=" + home.string(),
                                              "CLAUDE_CONFIG_DIR=" + (home / ".claude").string(),
                                              "XDG_CONFIG_HOME=" + (home / ".config").string(), "NO_COLOR=1"};
        const std::vector<std::string> ours_argv = {scanner};
        const std::vector<std::string> theirs_argv = {ccusage, "daily", "--json", "--offline"};
        // One warm-up run each fills the page cache and shows the results.
        measure(ours_argv, env, (tmp / "ours.json").string());
        measure(theirs_argv, env, (tmp / "theirs.json").string());
        std::ifstream o(tmp / "ours.json");
        std::string ours_out((std::istreambuf_iterator<char>(o)), std::istreambuf_iterator<char>());
        std::printf("ours: %s", ours_out.c_str());
        std::vector<double> ow, oc, orss, tw, tc, trss;
        for (int r = 0; r < rounds; ++r) {
            // The runs follow each other and never overlap, so they do not compete for the
            // processor or for memory.
            const Run a = measure(ours_argv, env, "");
            const Run b = measure(theirs_argv, env, "");
            // A failed run is still printed and still enters the medians; the exit status is what
            // records it.
            if (a.status || b.status) {
                std::fprintf(stderr, "a run failed: ours %d, ccusage %d\n", a.status, b.status);
                ++failed;
            }
            std::printf("round %d  ours %.3f s wall %.3f s cpu %.1f MiB   ccusage %.3f s wall %.3f s cpu %.1f MiB\n",
                        r + 1, a.wall, a.cpu, a.rss_mib, b.wall, b.cpu, b.rss_mib);
            ow.push_back(a.wall), oc.push_back(a.cpu), orss.push_back(a.rss_mib);
            tw.push_back(b.wall), tc.push_back(b.cpu), trss.push_back(b.rss_mib);
        }
        std::printf("median   ours %.3f s wall %.3f s cpu %.1f MiB   ccusage %.3f s wall %.3f s cpu %.1f MiB\n",
                    median(ow), median(oc), median(orss), median(tw), median(tc), median(trss));
        // Below 1 means ours needed less: 2 s against 8 s prints 0.25.
        std::printf(
            "ratio ours/ccusage: wall %.2f  cpu %.2f  peak RSS %.2f   (goal at 1 GB: wall <= 0.5, RSS <= 32 MiB)\n",
            median(ow) / median(tw), median(oc) / median(tc), median(orss) / median(trss));
        // Deleted before the next size is generated, so the disk holds one tree at a time.
        fs::remove_all(home);
    }
    fs::remove_all(tmp);
    return failed ? 1 : 0;
}
