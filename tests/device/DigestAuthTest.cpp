/*
 * Tests the Digest login helpers. ParseDigestChallenge reads a WWW-Authenticate line into a
 * DigestChallenge, ComputeDigestResponse hashes credentials against it, FormatDigestAuthorization
 * writes the answering header and MakeDigestCnonce makes client nonces. IsSafeHeaderText screens
 * text for a header line. Expected hashes are built with QCryptographicHash through qtMd5, so they
 * do not rest on the code under test.
 */
#include "device/DigestAuth.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <set>

namespace {

// An MD5 of our own test's choosing, independent of the code under test.
std::string qtMd5(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

} // namespace

TEST(DigestAuthTest, ParsesChallenges)
{
    // DigestChallenge fields are given in the order realm, qop, algorithm, nonce, opaque.
    const struct
    {
        const char* line;
        DigestChallenge expected;
    } cases[] = {
        // The form a well-known server sends: "=" inside the nonce, unquoted algorithm.
        {"WWW-Authenticate: Digest realm=\"Zone A=1\", nonce=\"1HO7FZFiBgA=21fe716a94\", "
         "algorithm=MD5, qop=\"auth\"\r",
         {"Zone A=1", "auth", "MD5", "1HO7FZFiBgA=21fe716a94", ""}},
        // A realm that mentions qop is still the realm; a qop list picks auth.
        {"WWW-Authenticate: Digest realm=\"qop-zone\", qop=\"auth-int,auth\", nonce=\"n1\"",
         {"qop-zone", "auth", "", "n1", ""}},
        {"WWW-Authenticate: Digest realm=\"r\", qop=\"auth-int\", nonce=\"n\"",
         {"r", "auth-int", "", "n", ""}},
        // Unquoted values, odd spacing and letter case of names.
        {"www-authenticate:   Digest   Realm = r2 ,NONCE=abc== , qop=auth , opaque=\"o p\"",
         {"r2", "auth", "", "abc==", "o p"}},
        // Quoted commas and escaped quotes stay in the value; a lone word is skipped.
        {"WWW-Authenticate: Digest realm=\"a, \\\"b\\\"\", stale, nonce=\"x,y\", opaque=\"z\"",
         {"a, \"b\"", "", "", "x,y", "z"}},
        // Several challenges in one header: only the Digest one counts.
        {"WWW-Authenticate: Basic realm=\"basic\", Digest realm=\"dig\", nonce=\"n9\", "
         "qop=\"auth\", Newauth realm=\"other\"",
         {"dig", "auth", "", "n9", ""}},
        // The header value alone is accepted too.
        {"Digest realm=\"v\", nonce=\"w\"", {"v", "", "", "w", ""}},
    };
    for (const auto& c : cases) {
        // Every field starts as "old", so each must be written, and set to empty when the line
        // lacks it.
        DigestChallenge parsed{"old", "old", "old", "old", "old"};
        ASSERT_TRUE(ParseDigestChallenge(c.line, &parsed)) << c.line;
        EXPECT_EQ(parsed.realm, c.expected.realm) << c.line;
        EXPECT_EQ(parsed.qop, c.expected.qop) << c.line;
        EXPECT_EQ(parsed.algorithm, c.expected.algorithm) << c.line;
        EXPECT_EQ(parsed.nonce, c.expected.nonce) << c.line;
        EXPECT_EQ(parsed.opaque, c.expected.opaque) << c.line;
    }
}

TEST(DigestAuthTest, LinesWithoutDigestChangeNothing)
{
    // The lines cover Digest only inside a quoted value, another scheme, a longer word that starts
    // with Digest, an empty line and a different header.
    for (const char* line :
         {"WWW-Authenticate: Basic realm=\"Digest realm\"", "WWW-Authenticate: Negotiate",
          "WWW-Authenticate: Digested realm=\"x\"", "", "Content-Type: text/plain"}) {
        // A failed parse must leave the earlier challenge as it was.
        DigestChallenge challenge{"r", "auth", "MD5", "n", "o"};
        EXPECT_FALSE(ParseDigestChallenge(line, &challenge)) << line;
        EXPECT_EQ(challenge.realm, "r");
        EXPECT_EQ(challenge.nonce, "n");
        EXPECT_EQ(challenge.opaque, "o");
    }
}

TEST(DigestAuthTest, ResponsesMatchIndependentComputation)
{
    // The worked example of RFC 2617, section 3.5.
    DigestChallenge rfc{"testrealm@host.com", "auth", "", "dcd98b7102dd2f0e8b11d0f600bfb0c093", ""};
    EXPECT_EQ(ComputeDigestResponse("Mufasa", "Circle Of Life", "/dir/index.html", rfc, "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");

    const std::string user = "u", pass = "p", uri = "/a?b=1", cnonce = "c0";
    // HA1 is MD5("u:R:p") and HA2 is MD5("GET:/a?b=1"), so the request method is taken as GET.
    const std::string ha1 = qtMd5(user + ":R:" + pass);
    const std::string ha2 = qtMd5("GET:" + uri);
    // Without qop the response is MD5(HA1:nonce:HA2). With qop, the nonce count 00000001, the
    // cnonce and the qop join it. MD5-sess replaces HA1 with MD5(HA1:nonce:cnonce), and auth-int
    // puts the MD5 of an empty body into HA2.
    const struct
    {
        DigestChallenge challenge;
        std::string expected;
    } cases[] = {
        {{"R", "", "", "N", ""}, qtMd5(ha1 + ":N:" + ha2)}, // the older form without qop
        {{"R", "auth", "MD5", "N", "opq"}, qtMd5(ha1 + ":N:00000001:c0:auth:" + ha2)},
        {{"R", "auth", "MD5-sess", "N", ""},
         qtMd5(qtMd5(ha1 + ":N:c0") + ":N:00000001:c0:auth:" + ha2)},
        {{"R", "auth-int", "", "N", ""},
         qtMd5(ha1 + ":N:00000001:c0:auth-int:" + qtMd5("GET:" + uri + ":" + qtMd5("")))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputeDigestResponse(user, pass, uri, c.challenge, cnonce), c.expected)
            << c.challenge.qop << " " << c.challenge.algorithm;

    // Every input takes part.
    const DigestChallenge base{"R", "auth", "", "N", ""};
    // Opaque is left out of the variants; the second case above already shows it does not enter
    // the hash.
    const std::string reference = ComputeDigestResponse(user, pass, uri, base, cnonce);
    DigestChallenge otherNonce = base;
    otherNonce.nonce = "N2";
    DigestChallenge otherRealm = base;
    otherRealm.realm = "R2";
    const std::string variants[] = {
        ComputeDigestResponse("v", pass, uri, base, cnonce),
        ComputeDigestResponse(user, "q", uri, base, cnonce),
        ComputeDigestResponse(user, pass, "/a?b=2", base, cnonce),
        ComputeDigestResponse(user, pass, uri, otherNonce, cnonce),
        ComputeDigestResponse(user, pass, uri, otherRealm, cnonce),
        ComputeDigestResponse(user, pass, uri, base, "c1"),
    };
    for (const std::string& v : variants)
        EXPECT_NE(v, reference);
}

TEST(DigestAuthTest, AuthorizationLine)
{
    // A nonce containing "=" stays whole inside its quotes, and nc is 00000001, the same count the
    // hash uses.
    const DigestChallenge challenge{"R", "auth", "MD5", "N=1", "op"};
    EXPECT_EQ(FormatDigestAuthorization("bob", "/p?x=1", challenge, "cn", "resp"),
              "Authorization: Digest username=\"bob\", realm=\"R\", qop=\"auth\", "
              "algorithm=\"MD5\", uri=\"/p?x=1\", nonce=\"N=1\", nc=00000001, cnonce=\"cn\", "
              "response=\"resp\", opaque=\"op\"\r\n\r\n");

    // Without qop, algorithm and opaque the older form goes out: no empty parameters.
    EXPECT_EQ(FormatDigestAuthorization("bob", "/", {"R", "", "", "N", ""}, "cn", "resp"),
              "Authorization: Digest username=\"bob\", realm=\"R\", uri=\"/\", nonce=\"N\", "
              "response=\"resp\"\r\n\r\n");

    // Quotes are escaped and line breaks can never start a header of their own.
    const std::string line = FormatDigestAuthorization(
        "a\"b\\c\r\nX-Evil: 1", "/", {"r\"\r\nY: 2", "auth", "", "n\n", ""}, "cn", "resp");
    // The header ends in \r\n\r\n, so a first \n at size-3 proves that no LF is left in any value.
    // The username loses its \r\n, and its quote and backslash are escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 3);
    EXPECT_NE(line.find("username=\"a\\\"b\\\\cX-Evil: 1\""), std::string::npos) << line;
    EXPECT_NE(line.find("realm=\"r\\\"Y: 2\""), std::string::npos) << line;
}

TEST(DigestAuthTest, ClientNoncesAreFreshHex)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        // Each cnonce must be 32 lowercase hex digits, and all 50 must differ.
        const std::string cnonce = MakeDigestCnonce();
        ASSERT_EQ(cnonce.size(), 32u);
        EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos) << cnonce;
        seen.insert(cnonce);
    }
    EXPECT_EQ(seen.size(), 50u) << "client nonces repeat within one second";
}

TEST(DigestAuthTest, SafeHeaderText)
{
    // Space, ? and & pass, while control bytes such as CR, LF, tab, NUL and DEL are refused.
    EXPECT_TRUE(IsSafeHeaderText("/cgi?a=1&b=x y"));
    EXPECT_TRUE(IsSafeHeaderText(""));
    for (const char* bad : {"a\r", "a\nb", "\x7f", "tab\t"})
        EXPECT_FALSE(IsSafeHeaderText(bad)) << bad;
    // Built with an explicit length, since a literal would end at the NUL.
    EXPECT_FALSE(IsSafeHeaderText(std::string("nul\0x", 5)));
}
