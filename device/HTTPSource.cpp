/*
 * Fetches one page over HTTP or HTTPS with Qt's network access and hands it to a callback as a
 * vector of lines: header values first, then body lines, percent-decoded in mode 1. Request checks
 * host, port, path and user, builds the URL and calls startGet; the reply's readyRead and finished
 * signals drive httpReadyRead and httpFinished, which split bytes into lines through takeLines and
 * addLine and end in one deliver call. In mode 2 a 401 over plain HTTP is retried once with a
 * Digest header from retryWithDigest, while over TLS slotAuthenticationRequired answers Qt's login
 * request once. m_inactive, set by Abort, deliver and the destructor, makes every slot ignore
 * later signals.
 */
#include "device/HTTPSource.h"

#include "device/DigestAuth.h"
#include "device/HttpLimits.h"
#include "device/HttpReplyHead.h"

#include <QAuthenticator>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <new>

namespace {

// Clients that send no credentials share one manager on their thread: making a manager (and its
// HTTP thread) for every page costs more than the page, with many pollers on the GUI thread.
std::shared_ptr<QNetworkAccessManager> sharedPlainManager()
{
    // The weak pointer does not keep the manager alive: it lives while any mode-1 object on this
    // thread holds it, and the next mode-1 object after the last one is gone makes a new one.
    thread_local std::weak_ptr<QNetworkAccessManager> shared;
    std::shared_ptr<QNetworkAccessManager> manager = shared.lock();
    if (!manager) {
        manager = std::make_shared<QNetworkAccessManager>();
        shared = manager;
    }
    return manager;
}

} // namespace

// Mode 1 takes the thread's shared manager and any other mode a private one; only mode-2 code
// paths ever send credentials, so the shared manager never carries them.
HTTPSource::HTTPSource(int mode)
    : m_mode(mode),
      m_manager(mode == 1 ? sharedPlainManager() : std::make_shared<QNetworkAccessManager>()),
      m_transferTimeout(httplimits::kQtTransferTimeout)
{
    // Connected once: one answer per challenge, however many requests the object makes.
    connect(m_manager.get(), &QNetworkAccessManager::authenticationRequired, this,
            &HTTPSource::slotAuthenticationRequired);
}

HTTPSource::~HTTPSource()
{
    // Marked inactive before the reply is dropped, so no slot acts during destruction; the
    // password's characters are then overwritten in place.
    m_inactive = true;
    dropReply();
    std::fill(m_password.begin(), m_password.end(), QChar());
}

// Example: "a%2Fb" becomes "a/b", while a trailing "%4" and "%zz" are copied unchanged, because
// both following characters must exist and be hex digits; the i + 2 < size test keeps both reads
// in range.
std::string HTTPSource::percentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HttpHexDigitValue(text[i + 1]) >= 0 &&
            HttpHexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HttpHexDigitValue(text[i + 1]) * 16 +
                                     HttpHexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool HTTPSource::Request(const std::string& host, int port, const std::string& path,
                         HttpReplyCallback callback, const std::string& user,
                         const std::string& password)
{
    std::string bare = host;
    bool secure = false;
    size_t at = bare.find("http://");
    if (at != std::string::npos) {
        bare = bare.substr(at + 7);
    } else if ((at = bare.find("https://")) != std::string::npos) {
        bare = bare.substr(at + 8);
        secure = true;
    }
    while (!bare.empty() && bare.back() == '/')
        bare.pop_back();
    if (bare.empty() || bare.find_first_of("/?#@ ") != std::string::npos ||
        !IsSafeHeaderText(bare) || port <= 0 || port > 65535 || path.empty() || path[0] != '/' ||
        !IsSafeHeaderText(path) || !IsSafeHeaderText(user))
        return false;

    QUrl url;
    url.setScheme(secure ? "https" : "http");
    url.setHost(QString::fromStdString(bare));
    url.setPort(port);
    // Path and query are parsed apart and re-encoded, so a "?" in path becomes the URL's query; a
    // fragment in path is not copied.
    const QUrl relative(QString::fromStdString(path), QUrl::TolerantMode);
    url.setPath(relative.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (relative.hasQuery())
        url.setQuery(relative.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (!url.isValid())
        return false;

    // A new request starts clean: whatever the previous one left is dropped.
    dropReply();
    m_lines.clear();
    m_url = url;
    m_path = path;
    m_user = QString::fromUtf8(user.c_str(), int(user.size()));
    m_password = QString::fromUtf8(password.c_str(), int(password.size()));
    m_callback = std::move(callback);
    // Both flags are reset for each Request, so each request gets at most one Digest retry and one
    // login answer.
    m_digestTried = false;
    m_loginAnswered = false;
    m_inactive = false;
    startGet(QByteArray());
    return true;
}

void HTTPSource::startGet(const QByteArray& authorization)
{
    // Parse state is reset here as well as in Request, because a Digest retry calls startGet again
    // on the same object.
    m_lines.clear();
    m_partial.clear();
    m_received = 0;
    m_headersTaken = false;
    m_headerLines = 0;

    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The timeout is read at each get, so SetTransferTimeout applies from the next request or
    // retry; redirects are not followed, so a 3xx ends as a failure in httpFinished.
    request.setTransferTimeout(int(m_transferTimeout.count()));
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    QNetworkReply* reply = m_manager->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &HTTPSource::httpFinished);
    connect(reply, &QNetworkReply::readyRead, this, &HTTPSource::httpReadyRead);
    // TLS errors are never ignored: the reply then ends with an error and code 1.
    connect(reply, &QNetworkReply::sslErrors, this, [](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            qDebug() << "TLS error:" << e.errorString();
    });
}

// Does nothing: a running reply is ended only by Abort, a new Request or destruction.
void HTTPSource::Close() {}

void HTTPSource::Abort()
{
    m_inactive = true;
    dropReply();
}

void HTTPSource::dropReply()
{
    // m_reply is cleared and this object's slots disconnected before abort(), so the finished
    // signal abort() may raise reaches no slot here; deleteLater is needed because retryWithDigest
    // drops the very reply whose finished signal is running.
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void HTTPSource::takeHeaders()
{
    // Runs once per reply, at its first body data or at finish; only header values are stored, and
    // m_headerLines records how many of m_lines they fill.
    if (m_headersTaken || !m_reply)
        return;
    m_headersTaken = true;
    for (const auto& pair : m_reply->rawHeaderPairs())
        addLine(pair.second);
    m_headerLines = int(m_lines.size());
}

void HTTPSource::addLine(const QByteArray& line)
{
    std::string text(line.constData(), size_t(line.size()));
    m_lines.push_back(m_mode == 1 ? percentDecode(text) : std::move(text));
}

void HTTPSource::takeLines(bool atEnd)
{
    // Example: m_partial "a\r\nb\nc" gives lines "a" and "b" and keeps "c" until atEnd turns it
    // into the last line; "\n\n" gives two empty lines.
    int start = 0;
    int lf;
    while ((lf = m_partial.indexOf('\n', start)) >= 0) {
        int len = lf - start;
        if (len > 0 && m_partial.at(start + len - 1) == '\r')
            --len;
        addLine(m_partial.mid(start, len));
        start = lf + 1;
    }
    m_partial.remove(0, start);
    if (atEnd && !m_partial.isEmpty()) {
        if (m_partial.endsWith('\r'))
            m_partial.chop(1);
        addLine(m_partial);
        m_partial.clear();
    }
}

void HTTPSource::httpReadyRead()
{
    // The sender() test ignores signals from a reply already replaced by a retry or a new request.
    if (m_inactive || !m_reply || sender() != m_reply)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300)
        return; // the body of an error or a challenge is not part of the result
    takeHeaders();
    const QByteArray data = m_reply->readAll();
    m_received += data.size();
    // The cap counts every body byte of this reply, including bytes already split into lines;
    // passing it ends the request with failure at once.
    if (m_received > httplimits::kQtMaxReplyBytes) {
        qDebug() << "HTTP reply too large:" << m_url.host();
        dropReply();
        deliver(HTTP_FAILURE);
        return;
    }
    m_partial += data;
    takeLines(false);
}

bool HTTPSource::retryWithDigest()
{
    // Over plain HTTP the login is only ever answered with Digest, computed here, so a
    // password never travels in the clear.
    if (m_mode != 2 || m_digestTried || m_url.scheme() != "http" || !m_reply)
        return false;
    // Without a Digest challenge that parses, false is returned and httpFinished reports the 401
    // as a failure.
    DigestChallenge challenge;
    if (!ParseDigestChallenge(m_reply->rawHeader("WWW-Authenticate").toStdString(), &challenge))
        return false;
    const std::string user = m_user.toStdString();
    const std::string password = m_password.toStdString();
    const std::string cnonce = MakeDigestCnonce();
    const std::string response = ComputeDigestResponse(user, password, m_path, challenge, cnonce);
    std::string line = FormatDigestAuthorization(user, m_path, challenge, cnonce, response);
    const std::string prefix = "Authorization: ";
    // Keeps the text after the "Authorization: " prefix and before its last four characters, the
    // bare value that setRawHeader takes.
    line = line.substr(prefix.size(), line.size() - prefix.size() - 4); // without the CR LF CR LF
    // Set before the new get, so a second 401 falls through to failure instead of another retry.
    m_digestTried = true;
    dropReply();
    startGet(QByteArray::fromStdString(line));
    return true;
}

void HTTPSource::httpFinished()
{
    if (m_inactive || !m_reply || sender() != m_reply)
        return;
    QNetworkReply* reply = m_reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // When the retry starts, the old reply is already dropped and nothing is delivered yet.
    if (status == 401 && retryWithDigest())
        return;

    HTTPERRORCODE code = HTTP_SUCCESS;
    if (reply->error() != QNetworkReply::NoError) {
        // Qt's error text quotes the whole URL, whose query may carry credentials: name the
        // place without it.
        qDebug() << "HTTP request failed:" << m_url.host() << m_url.port() << m_url.path()
                 << "error" << int(reply->error()) << "status" << status;
        code = HTTP_FAILURE;
    } else if (status >= 300 || status < 100) {
        qDebug() << "HTTP request not answered with a page:" << m_url.host() << m_url.port()
                 << m_url.path() << "status" << status;
        code = HTTP_FAILURE;
    } else {
        takeHeaders();
        const QByteArray rest = reply->readAll();
        m_received += rest.size();
        if (m_received > httplimits::kQtMaxReplyBytes) {
            code = HTTP_FAILURE;
        } else {
            m_partial += rest;
            takeLines(true);
        }
    }
    // m_reply is cleared before deliver, so a new Request made by the callback does not abort a
    // reply that is already finished.
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    deliver(code);
}

void HTTPSource::deliver(HTTPERRORCODE code)
{
    // The request is over: copy what the callback needs, so that it may Abort, start a new
    // request or replace its callback while it runs.
    m_inactive = true;
    // Lines are handed over only on success; a failure delivers an empty vector and
    // HeaderLineCount then returns 0.
    std::vector<std::string> lines;
    m_deliveredHeaderLines = 0;
    if (code == HTTP_SUCCESS) {
        lines.swap(m_lines);
        m_deliveredHeaderLines = std::min(m_headerLines, int(lines.size()));
    }
    m_lines.clear();
    m_partial.clear();
    HttpReplyCallback callback = m_callback;
    if (callback)
        callback(&lines, code);
}

void HTTPSource::slotAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    // Only over TLS is the login left to Qt (which may choose Basic); over plain HTTP the
    // reply ends with 401 and a Digest challenge is answered by retryWithDigest.
    if (m_mode != 2 || m_inactive || reply != m_reply || !authenticator ||
        reply->url().scheme() != "https" || m_loginAnswered)
        return;
    // Qt asks again when credentials are refused; the flag leaves that second request unanswered,
    // so the reply ends with an error.
    m_loginAnswered = true;
    authenticator->setUser(m_user);
    authenticator->setPassword(m_password);
}

bool CreateHTTPSocket(IHTTPSOCKET** socket, int mode)
{
    // Rejects any mode but 1 and 2; the caller owns the object and frees it with
    // ReleaseHTTPSocket.
    if (mode != 1 && mode != 2)
        return false;
    if (socket)
        *socket = new (std::nothrow) HTTPSource(mode);
    return true;
}

bool ReleaseHTTPSocket(IHTTPSOCKET** socket)
{
    // A null pointer or a null pointee is ignored; the object is deleted through its IHTTPSOCKET
    // pointer.
    if (socket && *socket)
        delete *socket;
    return true;
}
