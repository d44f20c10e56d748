#pragma once

// Taking apart what an HTTP server sends: the reply head, chunk size lines, body lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpReplyHead
{
    int status = 0;
    bool http10 = false;                                      // an HTTP/1.0 reply
    std::vector<std::pair<std::string, std::string>> headers; // name, value, trimmed, in order

    // The value of the first header of that name (any letter case); "" when absent.
    std::string header(std::string_view name) const;
};

// Offset just past the empty line that ends the head at the start of buf; npos while incomplete.
// Lines may end with CR LF or a bare LF.
std::size_t FindHttpHeadEnd(std::string_view buf);

// Reads a complete head (status line and headers). False, with a reason, when the status line
// is not "HTTP/x.y nnn ...".
bool ParseHttpReplyHead(std::string_view block, HttpReplyHead* head, std::string* error);

// A chunk size line without its line end: hex digits, then optionally ";" and an extension.
// False for anything else or a size above 0xffffffff.
bool ParseChunkSizeLine(std::string_view line, std::size_t* size);

// The value of one hex digit (either letter case); -1 for any other character.
int HttpHexDigitValue(char c);

// A Content-Length value: a plain decimal number of at most 18 digits.
bool ParseContentLength(std::string_view text, std::size_t* length);

// Body text cut into lines at LF, a CR before the LF dropped; a last line without LF counts.
void AppendBodyLines(std::string_view body, std::vector<std::string>* lines);
