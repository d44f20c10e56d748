#pragma once

#include <atomic>
#include <string>
#include <vector>

// A blocking HTTP/1.1 client for single CGI questions: one call connects, sends one GET, answers
// a Digest challenge once and returns the reply body as lines. Runs on the caller's thread.
class IHTTPSOCKETBLOCK
{
public:
    virtual ~IHTTPSOCKETBLOCK() = default;

    // Arms the client; the constructor already calls it.
    virtual void Init() = 0;

    // GET path (with its query, beginning with "/") from host:port. On status 200, at once or
    // after one Digest answer, appends the body lines (CR LF or LF cut off) to *lines and
    // returns true. Any failure, a refused login, an HTTP error status, a time-out of a step, a
    // cut-off or oversized reply, or cancel becoming true, returns false and leaves *lines as
    // it was. cancel may be null; it may be set from another thread.
    virtual bool Request(const std::string& host, int port, const std::string& path,
                         std::vector<std::string>* lines, std::string user, std::string password,
                         const std::atomic<bool>* cancel) = 0;

    // Ends a Request in progress (from any thread) with false.
    virtual void Stop() = 0;
};

// Creates the Digest-capable client. Returns true; *socket is null when allocation failed.
bool CreateHTTPSocketBlock(IHTTPSOCKETBLOCK** socket);
// Destroys *socket when it is not null; leaves the pointer itself unchanged. Returns true.
bool ReleaseHTTPSocketBlock(IHTTPSOCKETBLOCK** socket);
