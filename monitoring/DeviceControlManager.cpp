/*
 * Keeps one recording control for the chosen site, with the HTTP request object it sends through
 * and a network service started in the constructor and joined in the destructor. A control's
 * answers pass through queueAnswer, which defers them to the next turn of the event loop tagged
 * with a generation number; releaseControl and the destructor change that number, so a deferred
 * answer of a dropped control is discarded.
 */
#include "monitoring/DeviceControlManager.h"

#include "app/MessageBox.h"
#include "app/storage/DBRecords.h"
#include "device/HTTPSource.h"
#include "device/NetworkService.h"
#include "monitoring/DeviceControl_Pinetron.h"

#include <QDebug>
#include <QTimer>

DeviceControlManager::DeviceControlManager() : m_networkService(std::make_unique<CNetworkService>())
{
    if (!m_networkService->Start())
        qDebug() << "DeviceControlManager: the network service did not start";
}

DeviceControlManager::~DeviceControlManager()
{
    // Invalidates any answer still waiting in the event loop before the request and service go.
    ++m_generation;
    m_request.reset();
    m_networkService->Stop();
    m_networkService->Join();
    m_networkService.reset();
    m_control.reset();
}

IHTTPSOCKET* DeviceControlManager::request() const
{
    return m_request.get();
}

int DeviceControlManager::createControl(SITE_DB_ITEM* site)
{
    if (!site)
        return -1;
    // Other families get no control: group 2 returns 1, and group 0 returns -1, the same as a null
    // site.
    if (site->modelgroup != 1)
        return site->modelgroup - 1;
    // One control at a time: an earlier one still held is dropped, not leaked.
    releaseControl();
    m_control = std::make_unique<DeviceControl_Pinetron>();
    m_control->setSite(site);
    m_request = std::make_unique<HTTPSource>(2);
    m_request->SetTransferTimeout(m_transferTimeout);
    connect(m_control.get(), &DeviceControl::signalResponseRecord, this,
            &DeviceControlManager::queueAnswer);
    return 0;
}

void DeviceControlManager::releaseControl()
{
    ++m_generation;
    // Aborted before both are freed, so that no answer on its way reaches a freed control.
    if (m_request)
        m_request->Abort();
    m_control.reset();
    m_request.reset();
}

void DeviceControlManager::startRecord()
{
    if (m_control)
        m_control->recordStart(m_request.get());
}

void DeviceControlManager::stopRecord()
{
    if (m_control)
        m_control->recordStop(m_request.get());
}

void DeviceControlManager::queueAnswer(const QString& text, int code)
{
    // The generation at the time of the answer; a release before the deferred call runs makes it
    // stale.
    const unsigned generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, text, code] {
        if (generation == m_generation)
            slotResponseRecord(text, code);
    });
}

void DeviceControlManager::slotResponseRecord(QString _str, int _err)
{
    // Code 0 shows the device's own text, passed through tr as a translation key; any other code
    // shows the fixed text.
    const QString text =
        _err == 0 ? tr(_str.toUtf8().constData()) : tr("Same as the previous state.");
    showMessageBox(1, tr("Control Infomation"), text);
}
