#include "usage/scan.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include "platform/clock.hpp"
#include "platform/windows/text.hpp"
#else
#include <simdjson.h>
#endif

#include "base/threads.hpp"
#include "platform/paths.hpp"

namespace morvalen::usage {
namespace fs = std::filesystem;
namespace {

// Bytes read from a file per step: the scan streams each file through one such buffer per thread.
constexpr std::size_t kChunk = 256 * 1024;
constexpr unsigned kMaxThreads = 16;

bool has_jsonl_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return false;
    return std::string_view(name).substr(dot + 1) == "jsonl";
}

#ifdef _WIN32
// A folder's identity: its volume and file index, as stat's device and inode.
struct FolderKey {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FolderKey&) const = default;
};

std::optional<FolderKey> folder_key(const fs::path& dir) {
    HANDLE h = CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return FolderKey{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// A folder, or a link that leads to one.
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// ancestors holds the folders on the path from the logs folder down to dir: entering
// one of them again is a cycle. Folders reached a second way by another path are walked again.
void collect(const fs::path& dir, std::vector<fs::path>& files, std::vector<FolderKey>& ancestors) {
    const auto key = folder_key(dir);
    if (key) {
        for (const auto& a : ancestors)
            if (a == *key) return;
        ancestors.push_back(*key);
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().native();
        fs::path path = dir / name;
        if (is_folder(path)) collect(path, files, ancestors);
        else if (has_jsonl_extension(platform::windows::to_utf8(name))) files.push_back(std::move(path));
    }
    if (key) ancestors.pop_back();
}
#else
// ancestors holds the folders on the path from the logs folder down to dir: entering
// one of them again is a cycle. Folders reached a second way by another path are walked again.
void collect(const fs::path& dir, std::vector<fs::path>& files, std::vector<std::pair<dev_t, ino_t>>& ancestors) {
    struct stat st {};
    const bool known = ::stat(dir.c_str(), &st) == 0;
    if (known) {
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        for (const auto& a : ancestors)
            if (a == id) return;
        ancestors.push_back(id);
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        fs::path path = dir / name;
        struct stat entry {};
        if (::stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) collect(path, files, ancestors);
        else if (has_jsonl_extension(name)) files.push_back(std::move(path));
    }
    if (known) ancestors.pop_back();
}

#endif

// What one file adds: its sums, and its line costs in line order (the total cost adds them in
// file and line order, so no file's share can be summed ahead of the files before it).
struct FileTally {
    std::uint64_t input = 0, output = 0, cache_write = 0, cache_read = 0, messages = 0;
    std::vector<double> costs;
};

#ifdef _WIN32
// One log file, read in order through a handle of its own.
class InputFile {
public:
    // None when the file is skipped: older than the cutoff, unreadable or not a regular file.
    static std::optional<InputFile> open(const fs::path& path, Instant cutoff) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        InputFile f(h);
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::nullopt;
        const std::uint64_t ticks = (std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                    info.ftLastWriteTime.dwLowDateTime;
        const auto mtime = platform::from_filetime_ticks(ticks);
        if (mtime && Instant{mtime->seconds, mtime->nanoseconds} < cutoff) return std::nullopt;
        return f;
    }
    InputFile(InputFile&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
    ~InputFile() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    // Bytes read, 0 at the end, -1 on a failure.
    long long read(char* into, std::size_t n) {
        DWORD got = 0;
        if (!ReadFile(h_, into, static_cast<DWORD>(n), &got, nullptr)) return -1;
        return got;
    }

private:
    explicit InputFile(HANDLE h) : h_(h) {}
    HANDLE h_;
};

// Well-formed UTF-8 (RFC 3629): no overlong form, surrogate or value past U+10FFFF.
bool valid_utf8(const char* text, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}
#else
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};
#endif

// The length of the longest prefix of [p, p + n) that does not end inside a UTF-8 sequence.
std::size_t whole_characters(const char* p, std::size_t n) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(n, 4); ++back) {
        const auto b = static_cast<unsigned char>(p[n - back]);
        if ((b & 0xC0) == 0x80) continue;
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return len > back ? n - back : n;
    }
    return n;
}

// None when the file is skipped: older than the cutoff, unreadable, not a regular file (a FIFO
// or a device could block or never end), or not valid UTF-8.
std::optional<FileTally> scan_file(const fs::path& path, Instant cutoff, char* buf, std::vector<LineUsage>& counted) {
#ifdef _WIN32
    auto file = InputFile::open(path, cutoff);
    if (!file) return std::nullopt;
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 &&
        Instant{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)} < cutoff)
        return std::nullopt;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    FileTally tally;
    LineScanner scanner(cutoff);
    auto add = [&] {
        for (const auto& u : counted) {
            tally.messages += 1;
            tally.input += u.input;
            tally.output += u.output;
            tally.cache_write += u.cache_write;
            tally.cache_read += u.cache_read;
            tally.costs.push_back(line_cost(u));
        }
        counted.clear();
    };
    std::size_t carry = 0;  // the start of a character cut off at the end of the last read
    for (;;) {
#ifdef _WIN32
        const long long n = file->read(buf + carry, kChunk - carry);
#else
        const ssize_t n = ::read(f.fd, buf + carry, kChunk - carry);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        const std::size_t have = carry + static_cast<std::size_t>(n);
        const std::size_t whole = whole_characters(buf, have);
#ifdef _WIN32
        if (!valid_utf8(buf, whole)) return std::nullopt;
#else
        if (!simdjson::validate_utf8(buf, whole)) return std::nullopt;
#endif
        scanner.feed({buf, whole}, counted);
        add();
        carry = have - whole;
        std::memmove(buf, buf + whole, carry);
    }
    if (carry) return std::nullopt;
    scanner.finish(counted);
    add();
    return tally;
}

unsigned usable_cores() {
#ifdef _WIN32
    return std::max<unsigned>(1, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
#else
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
#endif
}

}  // namespace

json to_json(const UsageToday& u) {
    json j = json::object();
    j["input"] = u.input;
    j["output"] = u.output;
    j["cacheRead"] = u.cache_read;
    j["cacheWrite"] = u.cache_write;
    j["costUsd"] = u.cost_usd;
    j["messages"] = u.messages;
    j["found"] = u.found;
    return j;
}

void collect_jsonl_files(const fs::path& dir, std::vector<fs::path>& files) {
#ifdef _WIN32
    std::vector<FolderKey> ancestors;
#else
    std::vector<std::pair<dev_t, ino_t>> ancestors;
#endif
    collect(dir, files, ancestors);
}

namespace {

// The cutoff is taken once the file list is complete.
UsageToday scan(const fs::path& logs_dir, const std::function<Instant()>& take_cutoff, unsigned threads) {
#ifdef _WIN32
    if (GetFileAttributesW(logs_dir.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
#else
    struct stat st {};
    if (::stat(logs_dir.c_str(), &st) != 0) return {};
#endif
    std::vector<fs::path> files;
    collect_jsonl_files(logs_dir, files);
    const Instant cutoff = take_cutoff();

    UsageToday total;
    total.found = true;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::map<std::size_t, std::optional<FileTally>> finished;  // files done ahead of the next one to add
    std::size_t added = 0;

    // Files are handed out in list order; whoever finishes the next file in order adds it and
    // any that finished after it were waiting for.
    auto work = [&] {
        const auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
        std::vector<LineUsage> counted;
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            auto tally = scan_file(files[i], cutoff, buf.get(), counted);
            counted.clear();
            const std::lock_guard lock(mutex);
            finished.emplace(i, std::move(tally));
            for (auto it = finished.begin(); it != finished.end() && it->first == added;
                 it = finished.erase(it), ++added) {
                if (!it->second) continue;
                const FileTally& t = *it->second;
                total.input += t.input;
                total.output += t.output;
                total.cache_write += t.cache_write;
                total.cache_read += t.cache_read;
                total.messages += t.messages;
                for (const double c : t.costs) total.cost_usd += c;
            }
        }
    };
    if (threads == 0) threads = std::min(usable_cores(), kMaxThreads);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(files.size(), 1)));
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back([&work] {
                name_this_thread("usage-scan");
                work();
            });
        } catch (const std::system_error&) {
            break;  // fewer threads only make it slower
        }
    }
    work();
    for (auto& t : helpers) t.join();
    return total;
}

}  // namespace

UsageToday scan_logs(const fs::path& logs_dir, Instant cutoff, unsigned threads) {
    return scan(
        logs_dir, [cutoff] { return cutoff; }, threads);
}

Result<UsageToday> compute_usage_today() {
    auto home = platform::home_dir();
    if (!home) return err("no home dir");
    return scan(
        *home / ".claude" / "projects",
        [] {
#ifdef _WIN32
            const auto now = platform::utc_now();
            return Instant{now.seconds - 86400, now.nanoseconds};
#else
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
            return Instant{ns / 1'000'000'000 - 86400, static_cast<std::uint32_t>(ns % 1'000'000'000)};
#endif
        },
        0);
}

}  // namespace morvalen::usage
