#pragma once

// Tunables of the HTTP clients and of Digest authentication.

#include <chrono>
#include <cstddef>

namespace httplimits {

using namespace std::chrono_literals;

// Each connect, send or receive step of the blocking client must finish within this time.
constexpr std::chrono::milliseconds kStepTimeout = 10s;

// How often a waiting step looks at the caller's cancel flag between socket completions.
constexpr std::chrono::milliseconds kCancelCheckInterval = 50ms;

// Received bytes not yet taken apart: the status line plus header block, or one chunk-size line,
// must fit. A reply that needs more fails.
constexpr std::size_t kResponseBufferCap = 10240;

// Largest body the blocking client collects (after chunked decoding). Replies are small CGI
// texts; anything bigger is refused rather than buffered.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// Bytes read from the socket per receive.
constexpr std::size_t kReadChunk = 4096;

// The Qt client gives up on a reply when no byte moves for this long.
constexpr std::chrono::milliseconds kQtTransferTimeout = 30s;

// Largest body the Qt client keeps as lines; a longer reply fails.
constexpr long long kQtMaxReplyBytes = 4 * 1024 * 1024;

// Random bytes in a Digest client nonce (written as twice as many hex digits).
constexpr std::size_t kCnonceBytes = 16;

} // namespace httplimits
