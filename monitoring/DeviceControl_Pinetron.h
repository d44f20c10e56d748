#pragma once

#include "monitoring/DeviceControl.h"

// Recording on a Pinetron recorder: "/control.cgi?Cmd=RecordStart" and "...RecordStop" on the
// site's port, answered to the recorder's login with the site's credentials (Digest over plain
// HTTP). The answer shown is the reply's first body line.
class DeviceControl_Pinetron : public DeviceControl
{
    Q_OBJECT
public:
    void setSite(SITE_DB_ITEM* site) override { m_site = site; }
    void recordStart(IHTTPSOCKET* request) override;
    void recordStop(IHTTPSOCKET* request) override;
    void responseRecord(std::vector<std::string>* lines, HTTPERRORCODE code) override;

private:
    void send(IHTTPSOCKET* request, const char* path);

    SITE_DB_ITEM* m_site = nullptr; // borrowed
    int m_headerLines = 0;          // header values leading the reply being handled
};
