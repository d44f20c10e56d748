#pragma once

#include "device/FindStream.h"
#include "device/IDiscovery.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs the device discoveries for the site dialog: one short-lived search thread per chosen
// family, a copy of every found record in foundList and one sigRecv() per record. The dialog
// takes the records out of foundList under listMutex in its slot.
class CDiscoveryThread : public QObject
{
    Q_OBJECT
public:
    // Makes a family's discovery; CreateDiscovery unless a test supplies its own.
    using DiscoveryMaker = std::function<bool(IDiscovery** discovery, int family)>;

    explicit CDiscoveryThread(DiscoveryMaker maker = {});
    // Releases what is still running, so no search thread or discovery outlives the object.
    ~CDiscoveryThread() override;

    // Family numbers of the dialog's filter: 0 all, 1 Harlo, 2 Pinetron, 5 Zubra; others none.
    // A search still running is released first.
    void initialize(int family);
    // Stops and destroys every discovery, waits for every search thread and frees the records
    // the dialog has not taken. GUI thread.
    void release();
    // The found callback of every discovery; runs on the discoveries' own threads.
    void onFound(FINDSTREAM* record);

    // Written by onFound on the discoveries' threads, emptied by the dialog and by release;
    // always under listMutex. The records belong to the list until taken. (Standard mutexes
    // here: the thread checker can follow them.)
    std::mutex listMutex;
    QList<LPFINDSTREAM> foundList;

signals:
    void sigRecv();

private:
    void runHarloSearch();
    void runPinetronSearch();
    void runZubraSearch();
    void search(std::mutex& mutex, IDiscovery*& discovery, int port);
    static void stopAndRelease(IDiscovery*& discovery);

    DiscoveryMaker m_maker;
    // Each discovery pointer is written by initialize and release (GUI thread) and read by its
    // search thread, always under its family mutex; the Hikvision pointer is never set.
    std::mutex m_harloMutex;
    std::mutex m_pinetronMutex;
    std::mutex m_zubraMutex;
    IDiscovery* m_harlo = nullptr;
    IDiscovery* m_pinetron = nullptr;
    IDiscovery* m_hikvision = nullptr;
    IDiscovery* m_zubra = nullptr;
    // Started by initialize and joined by release, both on the GUI thread.
    std::unique_ptr<std::thread> m_harloThread;
    std::unique_ptr<std::thread> m_pinetronThread;
    std::unique_ptr<std::thread> m_zubraThread;
};
