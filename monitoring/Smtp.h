#pragma once

#include "monitoring/SmtpLimits.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class CConfiguration;
class QSslSocket;

// Sends one e-mail over SMTP with TLS and AUTH LOGIN and reports the outcome once through
// status(). Each message gets its own object, made with new on the GUI thread; it deletes itself
// when its exchange ends, whatever the way. Everything runs from the socket's signals and one
// timer: nothing waits on the thread.
//
// Security: TLS from the start, or a plain connection that must be upgraded with STARTTLS before
// the account is sent; a server that offers no STARTTLS, or whose upgrade fails, gets no AUTH.
// The server's certificate is checked against the process's trusted CAs and the host name.
class Smtp : public QObject
{
    Q_OBJECT
public:
    enum class Security {
        TlsFromStart,
        StartTls,
    };

    struct Timeouts
    {
        std::chrono::milliseconds connect = smtplimits::kConnectTimeout;
        std::chrono::milliseconds handshake = smtplimits::kHandshakeTimeout;
        std::chrono::milliseconds reply = smtplimits::kReplyTimeout;
    };

    // Server, account, sender and recipient from the configuration's report settings;
    // REPORT_SSL chooses TLS from the start (on) or STARTTLS (off).
    explicit Smtp(CConfiguration* configuration);
    // The same from explicit values; the recipient is name@domain.
    Smtp(const QString& user, const QString& password, const QString& server, int port,
         const QString& from, const QString& toName, const QString& toDomain,
         Security security = Security::TlsFromStart);
    ~Smtp() override;

    void setTimeouts(const Timeouts& timeouts) { m_timeouts = timeouts; }
    void setSubject(const QString& text);
    void appendBodyLine(const QString& text);
    // Composes the message and opens the connection; the exchange goes on from the event loop.
    void sendMessage();

    // The text sent after DATA: headers, one empty line before the body, CR LF line ends and
    // every line that starts with a dot sent with a second one.
    static QByteArray composeMessage(const QString& to, const QString& from, const QString& subject,
                                     const QString& body);
    // An address that could change the envelope or the headers (CR, LF, "<", ">").
    static bool isUnsafeAddress(const QString& address);
    // The server's text with the secret masked: as it is, and every run of Base64 characters
    // (either alphabet) that decodes to bytes holding it, as a server repeating the LOGIN answer
    // or a PLAIN blob would send it. For what is shown or logged of a reply.
    static QString withoutSecret(const QString& serverText, const QString& secret);

signals:
    // "Send a message was successful.", or "Failed to send message. : " and the reason (never
    // the password).
    void status(const QString& text);

private slots:
    void stateChanged(QAbstractSocket::SocketState socketState);
    void errorReceived(QAbstractSocket::SocketError socketError);
    void disconnected();
    void connected();
    void readyRead();
    void encrypted();
    void timedOut();

private:
    enum State {
        Init,          // waiting for the greeting
        HandShake,     // waiting for the answer to the first EHLO
        StartTlsReply, // waiting for the go-ahead of STARTTLS
        Encrypting,    // the STARTTLS handshake runs
        SecureHello,   // waiting for the answer to EHLO on the upgraded connection
        Auth,          // waiting for the user prompt
        User,          // waiting for the password prompt
        Pass,          // waiting for the log-in result
        Mail,          // waiting for the sender answer
        Rcpt,          // waiting for the recipient answer
        Data,          // waiting for the data prompt
        Body,          // waiting for acceptance
        Close,         // QUIT sent or the exchange ended
    };

    void wireSocket();
    void handleReply(const QByteArray& code);
    void send(const QByteArray& line);
    void unexpectedReply(const QByteArray& code);
    void fail(const QString& why);
    void endQuietly();
    void armTimer(std::chrono::milliseconds timeout);

    CConfiguration* m_configuration = nullptr; // not owned; null with explicit values
    Timeouts m_timeouts;
    QByteArray m_message;           // what follows DATA
    QSslSocket* m_socket = nullptr; // child of this object
    QTimer m_timer;                 // the one running wait: connection, handshake or reply
    QString m_from;
    QString m_rcpt;
    QString m_user;
    QString m_password;
    QString m_host;
    QString m_subject;
    QString m_body;
    int m_port = 0;
    Security m_security = Security::TlsFromStart;
    State m_state = Init;
    QByteArray m_pending; // received bytes not yet a whole line
    QString m_response;   // the lines of the reply being read
    QString m_sslError;   // the first certificate complaint of the handshake, for the reason
    bool m_ended = false; // status was emitted (or the object is ending quietly)
};
