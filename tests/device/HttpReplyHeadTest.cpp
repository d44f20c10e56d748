/*
 * These tests check the readers of an HTTP reply head against tables of inputs: ParseHttpReplyHead
 * for status lines and headers, FindHttpHeadEnd for where the head stops, ParseChunkSizeLine for
 * chunk sizes, and ParseContentLength and AppendBodyLines for bodies. Each row pairs an input with
 * the expected success flag and values. A failure is checked only for its false result and a
 * non-empty error text. The headers test cuts the text at FindHttpHeadEnd before parsing it, so
 * the parser sees the head alone.
 */
#include "device/HttpReplyHead.h"

#include <gtest/gtest.h>

TEST(HttpReplyHeadTest, StatusLines)
{
    // The rows show that a status must be exactly three unsigned digits. Bare LF line ends are
    // accepted, and a head may end right after its status line. Only "HTTP/1.0" sets http10.
    const struct
    {
        const char* head;
        bool ok;
        int status;
        bool http10;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true, 200, false},
        {"HTTP/1.0 401 Unauthorized\n\n", true, 401, true},
        {"HTTP/1.1 404\r\n\r\n", true, 404, false},
        {"HTTP/1.1 200\r\n", true, 200, false},
        {"HTTP/1.1 20 OK\r\n\r\n", false, 0, false},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, 0, false},
        {"HTTP/1.1 -200 OK\r\n\r\n", false, 0, false},
        {"HTTP/1.1\r\n\r\n", false, 0, false},
        {"HTTX/1.1 200 OK\r\n\r\n", false, 0, false},
        {"", false, 0, false},
    };
    for (const auto& c : cases) {
        HttpReplyHead head;
        std::string error;
        EXPECT_EQ(ParseHttpReplyHead(c.head, &head, &error), c.ok) << c.head;
        if (c.ok) {
            EXPECT_EQ(head.status, c.status) << c.head;
            EXPECT_EQ(head.http10, c.http10) << c.head;
        } else {
            // Every refused head must leave an error text.
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(HttpReplyHeadTest, HeadersAndHeadEnd)
{
    // Two WWW-Authenticate lines that differ only in case, a value with trailing spaces and no
    // space after the colon, a line without a colon, one with an empty name and a padded
    // Content-Length.
    const std::string text = "HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"a\"\r\n"
                             "www-authenticate:Digest realm=\"b\"  \r\nno colon here\r\n"
                             ": empty name\r\nContent-Length:  7\r\n\r\nbody\r\n\r\n";
    const size_t end = FindHttpHeadEnd(text);
    // The returned index is just past the blank line, so the body starts there.
    ASSERT_EQ(text.substr(end), "body\r\n\r\n");
    HttpReplyHead head;
    std::string error;
    ASSERT_TRUE(ParseHttpReplyHead(text.substr(0, end), &head, &error));
    // Of the five header lines, the one without a colon and the one with an empty name are
    // dropped.
    ASSERT_EQ(head.headers.size(), 3u);
    EXPECT_EQ(head.headers[1].second, "Digest realm=\"b\"");
    // Lookup ignores case and returns the first match, "Basic" rather than the later "Digest".
    EXPECT_EQ(head.header("WWW-AUTHENTICATE"), "Basic realm=\"a\"");
    EXPECT_EQ(head.header("content-length"), "7");
    // A missing header reads as an empty string.
    EXPECT_EQ(head.header("Transfer-Encoding"), "");

    // A trailing "\r" with no "\n" after it does not finish the head.
    for (const char* incomplete : {"", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r"})
        EXPECT_EQ(FindHttpHeadEnd(incomplete), std::string::npos) << incomplete;
    // "HTTP/1.1 200 OK\n" is 16 bytes, and the second "\n" makes 17.
    EXPECT_EQ(FindHttpHeadEnd("HTTP/1.1 200 OK\n\nrest"), 17u);
}

TEST(HttpReplyHeadTest, ChunkSizeLines)
{
    // Only hex digits are accepted, with optional spaces, CR or a ";" extension. "ffffffff" passes
    // but "100000000", which is 2^32, is refused. Signs and a "0x" prefix are refused.
    const struct
    {
        const char* line;
        bool ok;
        size_t size;
    } cases[] = {
        {"1a", true, 0x1a},      {"1a;name=value", true, 0x1a},
        {"1A\r", true, 0x1a},    {"0", true, 0},
        {"  ff ", true, 0xff},   {"ffffffff", true, 0xffffffffu},
        {"100000000", false, 0}, {"", false, 0},
        {";ext", false, 0},      {"-5", false, 0},
        {"+5", false, 0},        {"1g", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // Starting at 12345 shows whether a success really wrote the size.
        size_t size = 12345;
        EXPECT_EQ(ParseChunkSizeLine(c.line, &size), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.line;
        }
    }
}

TEST(HttpReplyHeadTest, ContentLengthAndBodyLines)
{
    size_t n = 0;
    EXPECT_TRUE(ParseContentLength(" 42 ", &n));
    EXPECT_EQ(n, 42u);
    // A 19-digit value is refused even though it fits in 64 bits.
    for (const char* bad : {"", "-1", "1e3", "12 34", "0x10", "9999999999999999999"})
        EXPECT_FALSE(ParseContentLength(bad, &n)) << bad;

    // Both CRLF and LF end a line, and a last line without an end is still kept. A CR before CRLF
    // stays in the line, and NUL bytes survive.
    const struct
    {
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"x\r\r\n", {"x\r"}},
        {std::string("n\0ul\n", 5), {std::string("n\0ul", 4)}},
    };
    for (const auto& c : cases) {
        // The leading "before" shows that lines are appended, not replaced.
        std::vector<std::string> lines{"before"};
        AppendBodyLines(c.body, &lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "before");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.lines);
    }
}
