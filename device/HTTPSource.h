#pragma once

#include "device/IHTTPSocket.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

// Fetches one page with Qt's network access and hands it back as lines. Lives on the GUI thread:
// creation, Request, Abort, destruction and the slots all run there.
class HTTPSource : public QObject, public IHTTPSOCKET
{
    Q_OBJECT
    Q_INTERFACES(IHTTPSOCKET)
public:
    explicit HTTPSource(int mode);
    ~HTTPSource() override;

    bool Request(const std::string& host, int port, const std::string& path,
                 HttpReplyCallback callback, const std::string& user,
                 const std::string& password) override;
    void Close() override;
    void Abort() override;
    int HeaderLineCount() const override { return m_deliveredHeaderLines; }

    int mode() const { return m_mode; }

    // A reply during which no byte moves for this long fails with code 1.
    void SetTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    // Mode 1 decoding: "%" and two hex digits become that byte; any other "%" stays.
    static std::string percentDecode(const std::string& text);

private slots:
    void httpFinished();
    void httpReadyRead();
    void slotAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);

private:
    void startGet(const QByteArray& authorization);
    void dropReply();
    void takeHeaders();
    void takeLines(bool atEnd);
    void addLine(const QByteArray& line);
    bool retryWithDigest();
    void deliver(HTTPERRORCODE code);

    const int m_mode;
    // Mode 1 shares one manager per thread (it never holds credentials); mode 2 has its own.
    std::shared_ptr<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply; // the current request's reply, or null
    // Lines of the current reply; filled by the slots, handed to the callback once.
    std::vector<std::string> m_lines;
    QByteArray m_partial; // bytes of a line whose end has not arrived yet
    qint64 m_received = 0;
    bool m_headersTaken = false;
    int m_headerLines = 0;          // header values at the front of m_lines
    int m_deliveredHeaderLines = 0; // the same, of the lines last handed to the callback
    bool m_inactive = true; // set by Abort and after the callback; arriving data is then ignored
    bool m_digestTried = false;
    bool m_loginAnswered = false; // one login answer per request, never a loop
    QUrl m_url;
    std::string m_path;
    QString m_user;
    QString m_password;
    HttpReplyCallback m_callback;
    std::chrono::milliseconds m_transferTimeout;
};
