// Every limit on the road of session output (and of the input that must overtake it),
// each with its reason. The session loops, the output flow and the host read them here.
#pragma once

#include <chrono>
#include <cstddef>

namespace morvalen::session::flow {

using namespace std::chrono_literals;

// --- the SSH session loop ---
// One event's worth read from the channel at once: libssh hands out 4 KiB steps.
inline constexpr std::size_t kSshReadChunk = 128 * 1024;
// Output read per pass; input is applied between passes, so it never waits long.
inline constexpr std::size_t kSshReadBudget = 256 * 1024;
// Input written per pass, so that a paste never starves the output.
inline constexpr std::size_t kSshWriteChunk = 256 * 1024;
// While libssh still holds unsent data a paste waits for the socket, but this much
// (keystrokes, an interrupt) is handed over all the same.
inline constexpr std::size_t kSmallInput = 4096;

// --- the local session's reader ---
// A terminal hands out a few KiB per read; a large buffer takes whatever is there.
inline constexpr std::size_t kLocalReadBuffer = 64 * 1024;

// --- the window: output out and not yet acknowledged by the page ---
// Three of a flooding pane's writes: one its terminal parses, the next waiting in the
// page, and room to read on meanwhile, so the terminal never waits for an acknowledgement.
inline constexpr std::size_t kWindowMax = 12 * 1024 * 1024;
// Below this a window stops a session before its reader has had a frame's worth.
inline constexpr std::size_t kWindowMin = 64 * 1024;
// The window is what the page parses in this long at its recent rate: an interrupted
// flood's prompt shows this soon after the output already in flight.
inline constexpr auto kWindowLatency = 350ms;
// A reader silent this long lets the session go on: a lost acknowledgement slows, never stops.
inline constexpr auto kWindowStall = 1000ms;

// --- calls to the page ---
// A call carries about this much output (a flooding pane's write), so a flood's first
// call reaches the page while the rest of the window follows in the next.
inline constexpr std::size_t kCallOutput = 4 * 1024 * 1024;
// Calls of output the page may have to run: the second is on its way while the page runs
// the first; beyond that output waits and is joined, reaching a busy page in few calls.
inline constexpr unsigned kCallsOut = 2;

}  // namespace morvalen::session::flow
