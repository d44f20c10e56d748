// Feeds arbitrary bytes to everything that reads what an HTTP server sends.
#include "device/DigestAuth.h"
#include "device/HttpReplyHead.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A view of libFuzzer's own copy: reads past the end still land outside an allocation.
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    DigestChallenge challenge;
    if (ParseDigestChallenge(input, &challenge)) {
        const std::string response = ComputeDigestResponse("u", "p", "/x", challenge, "c");
        const std::string line = FormatDigestAuthorization("u", "/x", challenge, "c", response);
        // The line must stay one header plus the empty line, whatever the server sent.
        if (line.find('\n') != line.size() - 3)
            __builtin_trap();
    }

    const size_t end = FindHttpHeadEnd(input);
    if (end != std::string_view::npos && end > input.size())
        __builtin_trap();
    // Kept across inputs so their buffers are reused rather than allocated for each input.
    static HttpReplyHead head;
    static std::string error;
    if (ParseHttpReplyHead(input.substr(0, end), &head, &error)) {
        if (head.status < 0 || head.status > 999)
            __builtin_trap();
        (void)head.header("content-length");
    }
    // Emptied before returning: what an input allocates it also frees, or libFuzzer takes the
    // difference for a leak and runs the input again under the leak checker.
    head.headers.clear();

    size_t n = 0;
    if (ParseChunkSizeLine(input, &n) && n > 0xffffffffu)
        __builtin_trap();
    (void)ParseContentLength(input, &n);

    static std::vector<std::string> lines;
    AppendBodyLines(input, &lines);
    for (const std::string& l : lines)
        if (l.find('\n') != std::string::npos)
            __builtin_trap();
    lines.clear();
    return 0;
}
