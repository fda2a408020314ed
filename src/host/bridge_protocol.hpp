// What the page and the host say to each other, for the host: ui/src/bridge/protocol.ts
// declares the same for the page, and its test holds the two together.
#pragma once

#include <string_view>

namespace morvalen::host::bridge {

// The script message handler the page posts to.
inline constexpr std::string_view kMessageHandler = "morvalen";

// The page bridge among the embedded assets, and the marks in it the host writes this
// launch's token and mode over.
inline constexpr std::string_view kBridgeAsset = "/page-bridge.js";
inline constexpr std::string_view kTokenMark = "@MORVALEN_TOKEN@";
inline constexpr std::string_view kAutomationMark = "@MORVALEN_AUTOMATION@";
inline constexpr std::string_view kAutomationOn = "on";
inline constexpr std::string_view kAutomationOff = "off";

// --- page to host: JSON text, each message with the launch's token
inline constexpr std::string_view kToken = "t";
// A call: its id (which its answer names), the command and its arguments.
inline constexpr std::string_view kCallId = "id";
inline constexpr std::string_view kCommand = "cmd";
inline constexpr std::string_view kArgs = "args";
// Bytes of each session's output (by session id) the page's terminals have taken.
inline constexpr std::string_view kAck = "ack";
// The page listens for an event the host holds back until it does.
inline constexpr std::string_view kListening = "listening";
inline constexpr std::string_view kHeldEvent = "open-cwd";

// --- host to page: the arguments of its calls into the page, items[0] … items[count - 1]
inline constexpr std::string_view kItems = "items";
inline constexpr std::string_view kCount = "count";
// One event: its name, and its payload as a value or as JSON text.
inline constexpr std::string_view kEventName = "e";
inline constexpr std::string_view kEventValue = "d";
inline constexpr std::string_view kEventJson = "j";
// One answer: the call's id, and its reply as JSON text.
inline constexpr std::string_view kAnswerId = "i";
inline constexpr std::string_view kAnswerReply = "r";
// A reply: {ok: true, value} or {ok: false, error}.
inline constexpr std::string_view kReplyOk = "ok";
inline constexpr std::string_view kReplyValue = "value";
inline constexpr std::string_view kReplyError = "error";

// The bodies of the host's calls into the page; a page without the bridge ignores them.
inline constexpr std::string_view kEmitItems = "window.__morvalen_host?.emitItems(items, count);";
inline constexpr std::string_view kAnswerItems = "window.__morvalen_host?.answerItems(items, count);";
// Whether the page listens for the window's close request.
inline constexpr std::string_view kListensForClose = "window.__morvalen_host?.hasListener('close-requested') === true";

}  // namespace morvalen::host::bridge
