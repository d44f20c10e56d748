#pragma once

#include <QThread>

#include <atomic>

// A loader of a log list. The event and system tables are filled from the live event list, so
// a loader has nothing to load: its thread, when started, ends at once. Its stop flag is set from
// construction on; the owner sets it again and waits for the thread before it saves anything.
class CLoadLogThread : public QThread
{
    Q_OBJECT
public:
    CLoadLogThread();
    ~CLoadLogThread() override;

    void requestStop() { m_stop = true; }
    bool isStopRequested() const { return m_stop; }

signals:
    void signalFillLog(int _index);
    void signalFillSysLog(int _index);

protected:
    void run() override;

private:
    std::atomic<bool> m_stop{true}; // written by the owner, read by the thread
};
