#include "monitoring/Event.h"

CEvent::CEvent() = default;

CEvent::~CEvent()
{
    stop();
}

void CEvent::start(CConfiguration* configuration)
{
    m_configuration = configuration;
    m_running = true;
    QThread::start(QThread::InheritPriority);
}

void CEvent::stop()
{
    m_running = false;
    wait();
}

void CEvent::slotReconnectStart() {}

void CEvent::run()
{
    qDebug("EventThread >>>>>>>>>>>>>>>>>>>> run() start");
    m_ranWithSetUp = m_configuration.load() != nullptr && m_running;
}
