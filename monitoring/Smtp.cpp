#include "monitoring/Smtp.h"

#include "app/Configuration.h"
#include "app/MessageBox.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSslSocket>

#include <initializer_list>

namespace {

QString recipient(const QString& name, const QString& domain)
{
    return name + QLatin1Char('@') + domain;
}

// Every line break (CR LF, a lone LF or a lone CR) becomes CR LF: a bare CR or LF inside the
// data is read differently by different servers.
QByteArray withCrLf(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text.at(i + 1) == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// A line that begins with a dot gets a second one, so no body line can end the data early.
QByteArray dotStuffed(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

// The reply's last line: "ddd" alone or "ddd " and text. "ddd-" goes on.
bool isLastLine(const QByteArray& line)
{
    return line.size() == 3 || (line.size() > 3 && line.at(3) == ' ');
}

bool hasCode(const QByteArray& line)
{
    if (line.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (line.at(i) < '0' || line.at(i) > '9')
            return false;
    return line.size() == 3 || line.at(3) == ' ' || line.at(3) == '-';
}

} // namespace

Smtp::Smtp(CConfiguration* configuration) : QObject(nullptr), m_configuration(configuration)
{
    if (configuration) {
        m_host = configuration->mailServer;
        m_port = configuration->mailPort;
        m_user = configuration->mailUser;
        m_password = configuration->mailPassword;
        m_from = configuration->mailUser;
        m_rcpt = recipient(configuration->mailToName, configuration->mailToAddress);
        m_security = configuration->mailTls ? Security::TlsFromStart : Security::StartTls;
    }
    wireSocket();
}

Smtp::Smtp(const QString& user, const QString& password, const QString& server, int port,
           const QString& from, const QString& toName, const QString& toDomain, Security security)
    : QObject(nullptr), m_from(from), m_rcpt(recipient(toName, toDomain)), m_user(user),
      m_password(password), m_host(server), m_port(port), m_security(security)
{
    wireSocket();
}

Smtp::~Smtp()
{
    // The socket is a child; its last signals must not reach a half-destroyed object.
    if (m_socket)
        m_socket->disconnect(this);
}

void Smtp::wireSocket()
{
    m_socket = new QSslSocket(this);
    connect(m_socket, SIGNAL(readyRead()), this, SLOT(readyRead()));
    connect(m_socket, SIGNAL(connected()), this, SLOT(connected()));
    connect(m_socket, SIGNAL(error(QAbstractSocket::SocketError)), this,
            SLOT(errorReceived(QAbstractSocket::SocketError)));
    connect(m_socket, SIGNAL(stateChanged(QAbstractSocket::SocketState)), this,
            SLOT(stateChanged(QAbstractSocket::SocketState)));
    connect(m_socket, SIGNAL(disconnected()), this, SLOT(disconnected()));
    connect(m_socket, SIGNAL(encrypted()), this, SLOT(encrypted()));
    connect(m_socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
            [this](const QList<QSslError>& errors) {
                // The handshake fails on them and the error slot ends the exchange with the first.
                for (const QSslError& e : errors)
                    qDebug("SSL error %s", qPrintable(e.errorString()));
                if (!errors.isEmpty() && m_sslError.isEmpty())
                    m_sslError = errors.first().errorString();
            });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Smtp::timedOut);
}

void Smtp::setSubject(const QString& text)
{
    // A line break would let the subject add headers of its own.
    m_subject = text;
    m_subject.remove(QLatin1Char('\r'));
    m_subject.remove(QLatin1Char('\n'));
}

void Smtp::appendBodyLine(const QString& text)
{
    m_body += text + QStringLiteral("\r\n");
}

bool Smtp::isUnsafeAddress(const QString& address)
{
    for (const QChar c : address)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('<') ||
            c == QLatin1Char('>'))
            return true;
    return false;
}

QByteArray Smtp::composeMessage(const QString& to, const QString& from, const QString& subject,
                                const QString& body)
{
    QString text = QStringLiteral("To: ") + to + QLatin1Char('\n') + QStringLiteral("From: ") +
                   from + QLatin1Char('\n') + QStringLiteral("Subject: ") + subject +
                   QLatin1Char('\n') + QStringLiteral("MIME-Version: 1.0\n") +
                   QStringLiteral("Content-Type: text/plain; charset=UTF-8\n");
    // One empty line ends the headers; a body that starts with one brings its own.
    if (!body.startsWith(QLatin1Char('\n')) && !body.startsWith(QLatin1String("\r\n")))
        text += QLatin1Char('\n');
    text += body;
    return dotStuffed(withCrLf(text.toUtf8()));
}

QString Smtp::withoutSecret(const QString& serverText, const QString& secret)
{
    if (secret.isEmpty())
        return serverText;
    const QString mask = QStringLiteral("****");
    const QByteArray needle = secret.toUtf8();
    QString text = serverText;
    text.replace(secret, mask);
    // A run may be glued to other letters: trying each of four starts finds the alignment.
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/_-]{4,}=*"));
    QString out;
    int done = 0;
    QRegularExpressionMatchIterator it = run.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QByteArray token = match.captured().toLatin1();
        bool holds = false;
        for (int skip = 0; skip < 4 && !holds; ++skip)
            for (const auto encoding : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding})
                holds = holds || QByteArray::fromBase64(token.mid(skip), encoding).contains(needle);
        out += text.midRef(done, match.capturedStart() - done);
        out += holds ? mask : match.captured();
        done = match.capturedEnd();
    }
    out += text.midRef(done);
    return out;
}

void Smtp::sendMessage()
{
    if (isUnsafeAddress(m_from) || isUnsafeAddress(m_rcpt)) {
        // Told from the event loop, as every other end: the caller is still in this call.
        QMetaObject::invokeMethod(
            this,
            [this] { fail(tr("The sender or recipient holds a line break or an angle bracket")); },
            Qt::QueuedConnection);
        return;
    }
    m_message = composeMessage(m_rcpt, m_from, m_subject, m_body);
    m_state = Init;
    armTimer(m_timeouts.connect);
    if (m_security == Security::TlsFromStart)
        m_socket->connectToHostEncrypted(m_host, static_cast<quint16>(m_port));
    else
        m_socket->connectToHost(m_host, static_cast<quint16>(m_port));
}

void Smtp::armTimer(std::chrono::milliseconds timeout)
{
    m_timer.start(timeout);
}

void Smtp::stateChanged(QAbstractSocket::SocketState socketState)
{
    qDebug() << "stateChanged " << socketState;
}

void Smtp::errorReceived(QAbstractSocket::SocketError socketError)
{
    qDebug() << "error " << socketError;
    if (m_state == Close)
        endQuietly();
    else if (socketError == QAbstractSocket::SslHandshakeFailedError && !m_sslError.isEmpty())
        fail(tr("The server's certificate is not trusted: %1").arg(m_sslError));
    else
        fail(m_socket->errorString());
}

void Smtp::disconnected()
{
    qDebug() << "disconneted";
    qDebug() << "error " << m_socket->errorString();
    if (m_state == Close)
        endQuietly();
    else
        fail(tr("The server closed the connection"));
}

void Smtp::connected()
{
    qDebug() << "Connected ";
    // With TLS from the start the wait goes on until the handshake is done.
    if (m_security == Security::StartTls)
        armTimer(m_timeouts.reply);
}

void Smtp::encrypted()
{
    qDebug("Encrypted");
    armTimer(m_timeouts.reply);
    if (m_state == Encrypting) {
        m_state = SecureHello;
        send("EHLO localhost");
    }
}

void Smtp::timedOut()
{
    if (m_state == Close) {
        endQuietly();
        return;
    }
    fail(m_state == Encrypting ? tr("The TLS handshake did not complete in time")
         : m_state == Init     ? tr("No connection or greeting in time")
                               : tr("No reply in time"));
}

void Smtp::readyRead()
{
    qDebug() << "readyRead";
    if (m_state == Close) {
        // The answer to QUIT (or anything after the end) closes the exchange.
        endQuietly();
        return;
    }
    m_pending += m_socket->readAll();
    for (;;) {
        const int end = m_pending.indexOf('\n');
        if (end < 0)
            break;
        QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        m_response += QString::fromUtf8(line) + QLatin1Char('\n');
        if (!hasCode(line) || isLastLine(line)) {
            const QByteArray code = line.left(3);
            qDebug() << "Server response code:" << code;
            // A server may repeat the account it was sent; the log never gets the password.
            qDebug() << "Server response: " << withoutSecret(m_response, m_password);
            handleReply(hasCode(line) ? code : QByteArray());
            if (m_state == Close)
                return;
            m_response.clear();
            // Whatever came with the go-ahead of STARTTLS was sent in the clear: it is dropped.
            if (m_state == Encrypting) {
                m_pending.clear();
                return;
            }
        }
    }
    if (m_pending.size() + m_response.size() > smtplimits::kMaxReplyBytes)
        fail(tr("The server's reply is too long"));
}

void Smtp::send(const QByteArray& line)
{
    m_socket->write(line + "\r\n");
    m_socket->flush();
    armTimer(m_timeouts.reply);
}

void Smtp::handleReply(const QByteArray& code)
{
    switch (m_state) {
    case Init:
        if (code != "220")
            return unexpectedReply(code);
        send("EHLO localhost");
        m_state = HandShake;
        return;
    case HandShake:
        if (code != "250")
            return unexpectedReply(code);
        if (m_socket->isEncrypted()) {
            qDebug() << "Auth";
            send("AUTH LOGIN");
            m_state = Auth;
            return;
        }
        {
            // The account goes only over an encrypted connection.
            bool offered = false;
            for (const QString& line : m_response.split(QLatin1Char('\n')))
                if (line.mid(4).trimmed().compare(QLatin1String("STARTTLS"), Qt::CaseInsensitive) ==
                    0)
                    offered = true;
            if (!offered)
                return fail(tr("The server does not offer STARTTLS"));
        }
        send("STARTTLS");
        m_state = StartTlsReply;
        return;
    case StartTlsReply:
        if (code != "220")
            return fail(tr("The server refused STARTTLS"));
        m_state = Encrypting;
        armTimer(m_timeouts.handshake);
        m_socket->startClientEncryption();
        return;
    case Encrypting:
        // Nothing may arrive before the handshake; readyRead drops what did.
        return fail(tr("The server spoke during the TLS handshake"));
    case SecureHello:
        if (code != "250")
            return unexpectedReply(code);
        qDebug() << "Auth";
        send("AUTH LOGIN");
        m_state = Auth;
        return;
    case Auth:
        if (code != "334")
            return unexpectedReply(code);
        qDebug() << "Username";
        send(m_user.toUtf8().toBase64());
        m_state = User;
        return;
    case User:
        if (code != "334")
            return unexpectedReply(code);
        qDebug() << "Pass";
        send(m_password.toUtf8().toBase64());
        m_state = Pass;
        return;
    case Pass:
        if (code != "235")
            return unexpectedReply(code);
        qDebug() << "MAIL FROM:<" + m_from + ">";
        send("MAIL FROM:<" + m_from.toUtf8() + ">");
        m_state = Mail;
        return;
    case Mail:
        if (code != "250")
            return unexpectedReply(code);
        send("RCPT TO:<" + m_rcpt.toUtf8() + ">");
        m_state = Rcpt;
        return;
    case Rcpt:
        if (code != "250")
            return unexpectedReply(code);
        send("DATA");
        m_state = Data;
        return;
    case Data:
        if (code != "354")
            return unexpectedReply(code);
        m_socket->write(m_message);
        send("\r\n.");
        m_state = Body;
        return;
    case Body:
        if (code != "250")
            return unexpectedReply(code);
        send("QUIT");
        m_state = Close;
        m_ended = true;
        emit status(tr("Send a message was successful."));
        m_response.clear();
        return;
    case Close:
        endQuietly();
        return;
    }
}

void Smtp::unexpectedReply(const QByteArray& code)
{
    // Modeless: an unattended report must not stack modal loops on the GUI thread. The reply is
    // shown as the server gave it, but for the password it may repeat.
    showMessageBox(-1, tr("Qt Simple SMTP client"),
                   tr("Unexpected reply from SMTP server:\n\n") +
                       withoutSecret(m_response, m_password));
    // The reason names the step and the reply code only: the server's text is in the box, and
    // a server that repeats what it was sent must not put the account into the status line.
    QString why;
    switch (m_state) {
    case Auth:
    case User:
    case Pass:
        why = tr("The server refused the log-in");
        break;
    case Mail:
        why = tr("The server refused the sender");
        break;
    case Rcpt:
        why = tr("The server refused the recipient");
        break;
    case Data:
    case Body:
        why = tr("The server refused the message");
        break;
    default:
        why = tr("Unexpected reply from the server");
        break;
    }
    if (!code.isEmpty())
        why += QStringLiteral(" (") + QString::fromLatin1(code) + QLatin1Char(')');
    fail(why);
}

void Smtp::fail(const QString& why)
{
    if (m_ended) {
        endQuietly();
        return;
    }
    qDebug("Mail not sent: %s", qPrintable(why));
    m_ended = true;
    m_state = Close;
    m_timer.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    m_response.clear();
    emit status(tr("Failed to send message.") + QStringLiteral(" : ") + why);
    deleteLater();
}

void Smtp::endQuietly()
{
    m_ended = true;
    m_state = Close;
    m_timer.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    deleteLater();
}
