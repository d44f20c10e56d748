/*
 * Takes apart the text of an HTTP reply without owning it. FindHttpHeadEnd finds where the head
 * ends in the bytes received so far, and ParseHttpReplyHead reads that block's status line and
 * header fields into an HttpReplyHead. The remaining functions read chunk-size lines and
 * Content-Length values and split a body into lines. ParseHttpReplyHead expects only the head
 * block, because any body line containing a colon would otherwise be taken as a header.
 */
#include "device/HttpReplyHead.h"

namespace {

// Only ASCII letters are folded, so header name matching does not depend on the locale.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// A view, not a copy: heads and bodies can be long and are scanned once per reply.
std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return std::string_view();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

int HttpHexDigitValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first header whose name matches wins, so later repeats of a name are never returned. A
// missing header yields an empty string, the same as a header that is present with an empty value.
std::string HttpReplyHead::header(std::string_view name) const
{
    for (const auto& h : headers)
        if (equalsNoCase(h.first, name))
            return h.second;
    return std::string();
}

// Skipping the first line (start 0) means a reply that opens with an empty line is never taken as
// an empty head. In "HTTP/1.1 200 OK\r\n\r\nbody" the line at offset 17 holds only "\r", so the
// result is 19, where the body starts; npos means more bytes are needed.
std::size_t FindHttpHeadEnd(std::string_view buf)
{
    size_t start = 0;
    while (start < buf.size()) {
        const size_t lf = buf.find('\n', start);
        if (lf == std::string_view::npos)
            return std::string_view::npos;
        const size_t len = lf - start;
        if (start > 0 && (len == 0 || (len == 1 && buf[start] == '\r')))
            return lf + 1;
        start = lf + 1;
    }
    return std::string_view::npos;
}

bool ParseHttpReplyHead(std::string_view block, HttpReplyHead* head, std::string* error)
{
    size_t lf = block.find('\n');
    const std::string_view status = trimmed(block.substr(0, lf));
    if (status.compare(0, 5, "HTTP/") != 0) {
        *error = "no HTTP status line";
        return false;
    }
    // "HTTP/1.1 200 OK": three digits after the first blank, then a blank or the end.
    const size_t sp = status.find(' ');
    // In "HTTP/1.1 200 OK", sp is 8, the digits sit at 9 to 11 and offset 12 is a blank. "HTTP/1.1
    // 2000" fails because offset 12 is the digit 0.
    if (sp == std::string_view::npos || sp + 4 > status.size() || !isDigit(status[sp + 1]) ||
        !isDigit(status[sp + 2]) || !isDigit(status[sp + 3]) ||
        (sp + 4 < status.size() && status[sp + 4] != ' ')) {
        *error = "bad status code";
        return false;
    }
    head->status =
        (status[sp + 1] - '0') * 100 + (status[sp + 2] - '0') * 10 + (status[sp + 3] - '0');
    // Any version other than 1.0, including an unknown one, leaves http10 false.
    head->http10 = status.compare(0, 8, "HTTP/1.0") == 0;
    head->headers.clear();

    size_t start = lf == std::string_view::npos ? block.size() : lf + 1;
    while (start < block.size()) {
        lf = block.find('\n', start);
        if (lf == std::string_view::npos)
            lf = block.size();
        const std::string_view line = block.substr(start, lf - start);
        start = lf + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue; // not a header; the empty line that ends the head included
        head->headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                   std::string(trimmed(line.substr(colon + 1))));
    }
    return true;
}

bool ParseChunkSizeLine(std::string_view text, std::size_t* size)
{
    const std::string_view line = trimmed(text);
    size_t value = 0;
    size_t digits = 0;
    for (; digits < line.size(); ++digits) {
        const int v = HttpHexDigitValue(line[digits]);
        if (v < 0)
            break;
        // A ninth hex digit fails instead of being added, so the value stays below 2^32 and cannot
        // overflow.
        if (digits == 8)
            return false;
        value = value * 16 + static_cast<size_t>(v);
    }
    if (digits == 0)
        return false;
    // Only a chunk extension or a blank may follow the digits. For example, "1a;name=x" yields 26,
    // while "1g" fails.
    if (digits < line.size() && line[digits] != ';' && line[digits] != ' ' && line[digits] != '\t')
        return false;
    *size = value;
    return true;
}

bool ParseContentLength(std::string_view text, std::size_t* length)
{
    const std::string_view value = trimmed(text);
    // Allowing at most 18 digits keeps n below 10^18, which fits in a 64-bit size_t without
    // wrapping.
    if (value.empty() || value.size() > 18)
        return false;
    size_t n = 0;
    for (char c : value) {
        if (!isDigit(c))
            return false;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    *length = n;
    return true;
}

void AppendBodyLines(std::string_view body, std::vector<std::string>* lines)
{
    size_t start = 0;
    while (start < body.size()) {
        const size_t lf = body.find('\n', start);
        const size_t end = lf == std::string_view::npos ? body.size() : lf;
        size_t len = end - start;
        // Lines may end in either CRLF or a bare LF. A final newline adds no empty line, because
        // the loop stops once start reaches the end, but "a\n\nb" still yields an empty middle
        // line.
        if (len > 0 && body[start + len - 1] == '\r')
            --len;
        lines->emplace_back(body.substr(start, len));
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
}
