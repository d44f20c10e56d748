/*
 * Starts an Apache test server with Digest login and the fixture CGI folder, and keeps the start
 * result as the skip reason.
 */
#include "PinetronCgiServer.h"

#include "support/TestSupport.h"

namespace zux2test {

CPinetronCgiServer::CPinetronCgiServer()
{
    CApacheServer::Options options;
    options.realm = "DVR Digest";
    options.user = kUser;
    options.password = kPassword;
    options.securePage = "unused\n";
    options.cgiFolder = sourcePath("tests/monitoring/fixtures/pinetron_cgi");
    m_server = std::make_unique<CApacheServer>(options);
    m_reason = m_server->start();
}

} // namespace zux2test
