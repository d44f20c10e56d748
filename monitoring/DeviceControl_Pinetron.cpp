/*
 * Sends the record start or stop path to the site's address and port with its user id and password
 * through the borrowed request object. The reply callback notes how many header lines lead the
 * reply, and responseRecord skips them to emit the first body line with the reply's code. A
 * request that cannot be sent is reported at once as HTTP_FAILURE with empty text.
 */
#include "monitoring/DeviceControl_Pinetron.h"

#include "app/storage/DBRecords.h"

#include <QDebug>

void DeviceControl_Pinetron::recordStart(IHTTPSOCKET* request)
{
    send(request, "/control.cgi?Cmd=RecordStart");
}

void DeviceControl_Pinetron::recordStop(IHTTPSOCKET* request)
{
    send(request, "/control.cgi?Cmd=RecordStop");
}

void DeviceControl_Pinetron::send(IHTTPSOCKET* request, const char* path)
{
    // Without a request or a site nothing is sent and no signal is emitted.
    if (!request || !m_site)
        return;
    // The request is captured, so it must outlive the reply.
    auto callback = [this, request](std::vector<std::string>* lines, HTTPERRORCODE code) {
        m_headerLines = request->HeaderLineCount();
        responseRecord(lines, code);
    };
    if (request->Request(m_site->ip, m_site->port, path, callback, m_site->userid,
                         m_site->password))
        return;
    // Not sent (a bad address or port): told like any failed command.
    qDebug() << "Pinetron control: request not sent to" << m_site->ip << "port" << m_site->port;
    emit signalResponseRecord(QString(), HTTP_FAILURE);
}

void DeviceControl_Pinetron::responseRecord(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    // The header values come first: the device's answer is the first body line.
    const size_t first = size_t(std::max(m_headerLines, 0));
    // Reset so a later reply that sets no count does not skip lines.
    m_headerLines = 0;
    QString text;
    // A missing or too short reply still emits, with empty text and the reply's code.
    if (lines && first < lines->size())
        text = QString::fromStdString((*lines)[first]);
    emit signalResponseRecord(text, int(code));
}
