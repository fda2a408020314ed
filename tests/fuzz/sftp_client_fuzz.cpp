// The SFTP client's reply state machine fed a hostile server's bytes: every request
// is answered exactly once, by its reply, a timeout or the shutdown.
#include "sftp/client_core.hpp"

#include <memory>
#include <vector>

#include "fuzz_support.hpp"

using namespace morvalen;
using namespace morvalen::sftp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono_literals;
    ClientCore core(100ms);
    // Time here is a plain value handed to start, submit and expire, so it moves only when an
    // input byte moves it and a run can be repeated exactly.
    auto t = ClientCore::Clock::time_point{} + 1h;
    int version_answers = 0;
    std::vector<int> answers;
    core.start(t, [&](Result<Version>) { ++version_answers; });
    auto submit = [&] {
        const std::size_t n = answers.size();
        // The slot must exist before core.submit, because the callback may run inside that call,
        // as it has to after shut.
        answers.push_back(0);
        Bytes req;
        switch (n % 4) {
            case 0: req = encode_realpath("."); break;
            case 1: req = encode_opendir("/tmp"); break;
            case 2: req = encode_read("h", 0, 32768); break;
            default: req = encode_write("h", 4, std::span<const std::uint8_t>(data, std::min<std::size_t>(size, 9)));
        }
        // The callback keeps the index, not a reference to the element, since a later push_back
        // may move the vector's storage.
        core.submit(
            std::move(req), [&answers, n](Result<Reply>) { ++answers[n]; }, t);
    };

    // The input's control bytes: the low bits pick a step, the rest its size.
    std::size_t at = 0;
    while (at < size) {
        // For example, op 0x15 (21) is step 1 with size 21 >> 2 = 5, so up to five of the
        // following bytes arrive as server data.
        const std::uint8_t op = data[at++];
        switch (op & 3) {
            case 0: submit(); break;
            case 1: {
                const std::size_t n = std::min<std::size_t>(op >> 2, size - at);
                core.receive(std::span(data + at, n));
                at += n;
                break;
            }
            case 2:
                t += std::chrono::milliseconds(op);
                core.expire(t);
                break;
            // The minimum of 1 keeps the loop moving: op 3 has size 0, and consuming nothing would
            // leave the output pending for good.
            default:
                while (core.has_output()) core.consume(std::max<std::size_t>(1, op >> 2));
        }
        for (int a : answers) FUZZ_CHECK(a <= 1, "a request answered twice");
        FUZZ_CHECK(version_answers <= 1, "version answered twice");
    }
    core.shut("Connection closed");
    FUZZ_CHECK(core.outstanding() == 0, "requests left after shut");
    FUZZ_CHECK(version_answers == 1, "version never answered");
    for (int a : answers) FUZZ_CHECK(a == 1, "a request never answered");
    // Nothing runs between this submit and the check, so the failure must be delivered before
    // submit returns.
    submit();
    FUZZ_CHECK(answers.back() == 1, "a request after shut not failed at once");
    return 0;
}
