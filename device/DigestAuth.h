#pragma once

// HTTP Digest authentication (MD5, MD5-sess; qop auth or the older form without qop) for the
// GET requests the clients send to recorders.

#include <string>
#include <string_view>

// What the last Digest challenge named. Empty fields were not named.
struct DigestChallenge
{
    std::string realm;
    std::string qop;       // the one chosen from the offered list: "auth", "auth-int" or empty
    std::string algorithm; // echoed; "MD5-sess" changes HA1
    std::string nonce;
    std::string opaque; // echoed unchanged
};

// Reads a WWW-Authenticate header line (or just its value). When it carries a Digest challenge,
// the challenge replaces every field and true is returned; otherwise nothing changes and the
// result is false. Values are read as quoted strings or tokens, so "=" and "," inside quotes
// stay part of the value.
bool ParseDigestChallenge(std::string_view line, DigestChallenge* challenge);

// A fresh client nonce: random bytes from the system's cryptographic source as lowercase hex.
std::string MakeDigestCnonce();

// The response value for one request with nonce count 1.
std::string ComputeDigestResponse(const std::string& user, const std::string& password,
                                  const std::string& uri, const DigestChallenge& challenge,
                                  const std::string& cnonce, const std::string& method = "GET");

// The Authorization header line, ended by CR LF and the empty line that ends the request.
// Quotes and backslashes in values are escaped; control characters are dropped, so a value
// can never start a header of its own.
std::string FormatDigestAuthorization(const std::string& user, const std::string& uri,
                                      const DigestChallenge& challenge, const std::string& cnonce,
                                      const std::string& response);

// True when a text may go into a request line or header: no CR, LF or other control byte.
bool IsSafeHeaderText(const std::string& text);
