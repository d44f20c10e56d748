#pragma once

#include <QString>
#include <QThread>

#include <atomic>

class CConfiguration;

// The live event receiver of the main window. It opens no event sessions yet: its thread starts
// and ends, and its signals exist so the window can connect to them. The window gives it the
// configuration and its running mark before the thread starts (start), and stop() ends it.
class CEvent : public QThread
{
    Q_OBJECT
public:
    CEvent();
    ~CEvent() override;

    // Stores the configuration, sets the running mark, then starts the thread with the
    // inherited priority.
    void start(CConfiguration* configuration);

    CConfiguration* configuration() const { return m_configuration.load(); }
    bool isReceiving() const { return m_running; }
    // Whether the configuration and the running mark were in place when the thread last ran.
    bool ranWithSetUp() const { return m_ranWithSetUp; }

public slots:
    // Clears the running mark and waits for the thread.
    void stop();
    void slotReconnectStart();

signals:
    void sigArriveEvent();
    void sigArriveDiskInfo(int, int, int, int, int);
    void sigArriveSystime(int, QString);
    void sigArriveRecInfo(int, bool);
    void sigArriveSystemInfo(int, QString, QString, QString, QString);
    void sigArriveConnctedAudioStatusInfo(int, int);

protected:
    void run() override;

private:
    // Written on the GUI thread before start() and in stop(); read by run().
    std::atomic<CConfiguration*> m_configuration{nullptr};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_ranWithSetUp{false};
};
