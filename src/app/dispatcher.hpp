// The command dispatcher: the 31 named commands, transport-free.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/app.hpp"
#include "base/args.hpp"
#include "base/command_call.hpp"

namespace morvalen {

using CommandBody = Result<json> (*)(const Args&, App&);
// Ends what a command's value names (the session or connection it opened).
using CommandRelease = void (*)(const json& value, App&);
// What a Split command leaves to the pool; its result is the reply.
using PoolStep = std::function<Result<json>()>;
using SplitBody = Result<PoolStep> (*)(const Args&, App&);

enum class CommandKind {
    Sync,   // runs inside the call, on the calling (main) thread
    Async,  // runs as a task on the pool
    // Session input (send, resize, disconnect): asynchronous for the page, but queued
    // on the session at dispatch time, so that calls for one session keep the order
    // in which they arrive. The body only decodes, locks and enqueues: it never waits.
    Input,
    // A configuration change that also asks the credential store: the file's part runs
    // on the calling thread like Sync, one command at a time; the store's part, which
    // may wait for a store that never answers, follows on the pool and gives the reply.
    Split,
};

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    CommandBody body;  // all but Split
    // Commands that open something the page owns: how it ends when that page is gone.
    CommandRelease release = nullptr;
    SplitBody split = nullptr;  // Split
};

std::span<const CommandSpec> command_table();

std::string command_not_found(std::string_view name);

// Main thread for calls; the App must outlive every task it starts.
class Dispatcher {
public:
    explicit Dispatcher(App& app) : app_(app) {}

    // false (and no reply) when the name is none of the table's.
    bool invoke(std::string_view name, json args, Reply reply);
    // As invoke, answering an unknown name with "Command {name} not found".
    void call(std::string_view name, json args, Reply reply);
    // The page that made the calls so far is gone: every session and SFTP connection
    // ends, and those still opening end as they open.
    void page_gone();

private:
    App& app_;
    std::atomic<unsigned> page_{0};
};

}  // namespace morvalen
