#pragma once

#include "device/IHTTPSocket.h"

#include <QObject>
#include <QString>

#include <string>
#include <vector>

struct SITE_DB_ITEM;

// Switches recording on a recorder of one family over HTTP. The answer leaves through
// signalResponseRecord with the text to show and the reply's code. GUI thread only.
class DeviceControl : public QObject
{
    Q_OBJECT
public:
    ~DeviceControl() override = default;

    // The site to control; borrowed.
    virtual void setSite(SITE_DB_ITEM* site) = 0;
    // Sends the start or stop command with the given request object (borrowed; it must live
    // until the answer or until it is aborted).
    virtual void recordStart(IHTTPSOCKET* request) = 0;
    virtual void recordStop(IHTTPSOCKET* request) = 0;
    // The reply handler of both commands.
    virtual void responseRecord(std::vector<std::string>* lines, HTTPERRORCODE code) = 0;

signals:
    void signalResponseRecord(QString text, int code);
};
