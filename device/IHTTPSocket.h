#pragma once

#include <QObject>

#include <boost/function.hpp>

#include <string>
#include <vector>

// The result code that comes with every reply of the Qt HTTP client.
enum HTTPERRORCODE : int {
    HTTP_SUCCESS = 0, // the lines hold the reply's header values, then its body lines
    HTTP_FAILURE = 1  // connection error, HTTP error status, redirect or refused login; no lines
};

// Receives the reply. The list belongs to the client and is valid only during the call.
using HttpReplyCallback = boost::function<void(std::vector<std::string>*, HTTPERRORCODE)>;

// An HTTP page fetch answered through a callback on the thread that owns the client.
class IHTTPSOCKET
{
public:
    virtual ~IHTTPSOCKET() = default;
    // Starts a GET of path (beginning with "/", query included) from host:port; host may carry
    // an "http://" or "https://" prefix. Returns false, without a callback, when the request
    // cannot be built (bad host, port or path); otherwise the callback comes exactly once
    // unless Abort is called first.
    virtual bool Request(const std::string& host, int port, const std::string& path,
                         HttpReplyCallback callback, const std::string& user,
                         const std::string& password) = 0;
    virtual void Close() = 0;
    // Drops the current request; no callback follows.
    virtual void Abort() = 0;
    // Of the lines handed to the last callback, how many lead as header values; the body lines
    // follow them.
    virtual int HeaderLineCount() const { return 0; }
};

// Lets qobject_cast find the interface part of a client object.
Q_DECLARE_INTERFACE(IHTTPSOCKET, "IHTTPSOCKET")

// Mode 1: lines percent-decoded, no login answered. Mode 2: lines as received, the login
// answered. Returns false for any other mode; *socket is null when allocation failed.
bool CreateHTTPSocket(IHTTPSOCKET** socket, int mode);
// Destroys *socket when not null; the pointer itself is left as it was. Returns true.
bool ReleaseHTTPSocket(IHTTPSOCKET** socket);
