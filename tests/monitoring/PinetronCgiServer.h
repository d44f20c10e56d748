#pragma once

#include "ApacheServer.h"

#include <memory>

namespace zux2test {

// Apache httpd answering a Pinetron recorder's status and control pages from the fixture files
// of tests/monitoring/fixtures/pinetron_cgi through one CGI script, behind Digest login.
class CPinetronCgiServer
{
public:
    static constexpr const char* kUser = "operator";
    static constexpr const char* kPassword = "s3cret pw";
    // The first and last recording that the disk page's begin_time and end_time lines give.
    static constexpr const char* kDiskBeginDate = "2015/03/02";
    static constexpr const char* kDiskBeginTime = "07:15:00";
    static constexpr const char* kDiskEndDate = "2015/03/12";
    static constexpr const char* kDiskEndTime = "10:00:00";

    CPinetronCgiServer();
    // Empty when the server runs; otherwise why not (a reason to skip).
    QString reason() const { return m_reason; }
    CApacheServer& server() { return *m_server; }

private:
    std::unique_ptr<CApacheServer> m_server;
    QString m_reason;
};

} // namespace zux2test
