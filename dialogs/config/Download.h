#pragma once

#include "dialogs/config/DownloadParam.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct DOWNLOADDATA;
struct SITE_DB_ITEM;
class CHikVisionDownload;
class CNetworkService;
class IMediaSource;
class INetworkService;

// The download engine: copies a recorded time range of one site's channels to local files. The
// download dialog owns one, calls start with a request, follows the three signals and calls stop
// when the download has ended or is cancelled. Construction starts no thread and opens nothing.
//
// The path follows the site's model group: Harlo (0) and Pinetron (1) through a media source on a
// network service of the engine's own, Hikvision (2) through a worker thread and the vendor
// layer, Zubra (4) through a backup handle of the device access library; TVT (3) and others
// start nothing. Records are written on the thread that delivers them; the signals always reach
// the engine's receivers on the engine's own thread, and none of a download that was stopped or
// that ended follows.
class CDownload : public QObject
{
    Q_OBJECT
public:
    CDownload();
    // Ends what runs (as stop does) and releases the backup handle.
    ~CDownload() override;

    // Begins a download; every failure after this reaches the caller as a signal. Call stop
    // before the next start.
    void start(DOWNLOADPARAM* param);
    // Ends whatever runs and releases the files, sources and service. Safe when idle.
    void stop();

    // The media sources' download-data callback (network service thread).
    void receiveData(DOWNLOADDATA* data);
    // The media sources' error callback: every report is a failure. context: the source.
    void receiveError(int siteId, int channelMask, int code, const char* text, int sourceMode,
                      std::int64_t context);
    // The device access library's notify callback; user is the engine. Always 0.
    static std::int32_t pelvarNotifyCallback(void* user, std::int32_t code, std::int64_t value);

    // Seams for tests: how the site is read (default: the process-wide database manager), how a
    // media source is made for a model group (default: the Harlo or Pinetron source), and the
    // Hikvision worker's poll interval.
    using SiteReader = std::function<bool(int siteId, SITE_DB_ITEM* site)>;
    using SourceMaker = std::function<IMediaSource*(int modelGroup, INetworkService* service)>;
    void setSiteReader(SiteReader reader) { m_siteReader = std::move(reader); }
    void setSourceMaker(SourceMaker maker) { m_sourceMaker = std::move(maker); }
    void setVendorPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }
    // Called with the path of each download file just before it is created (on the thread that
    // creates it): tests take a name there first.
    using CreateHook = std::function<void(const QString& path)>;
    void setBeforeCreate(CreateHook hook) { m_beforeCreate = std::move(hook); }

signals:
    void signalCurrentPos(int _pos);                       // percent, 0..100
    void signalCurrentState(int _state);                   // 0 started, 2 downloading, 1 finished
    void signalDownloadError(QString _msg, bool _isClose); // translated text, close the dialog

    // Carry what other threads report to the engine's thread with the download it belongs to.
    void relayPos(unsigned run, int pos);
    void relayState(unsigned run, int state);
    void relayError(unsigned run, QString msg, bool isClose);

public slots:
    void slotCurrentPos(int _pos);
    void slotCurrentState(int _state);

private slots:
    void onRelayPos(unsigned run, int pos);
    void onRelayState(unsigned run, int state);
    void onRelayError(unsigned run, QString msg, bool isClose);

private:
    struct Item;

    std::int32_t onPelvarNotify(std::int32_t code, std::int64_t value);
    void startMediaSource(const SITE_DB_ITEM& site);
    void startHikvision(SITE_DB_ITEM& site);
    void startBackup(const SITE_DB_ITEM& site);
    void handleZux(Item& item, DOWNLOADDATA* d);
    void handleMp4(Item& item, DOWNLOADDATA* d);
    void handleHarlo(Item& item, DOWNLOADDATA* d);
    void closeItemFiles(Item& item);
    // Closes a file whose records all came; false (reported once) when it lost bytes at its close.
    bool closeFinishedFile(Item& item);
    // Closes the channel's MP4 part, if any; false (reported once) when it is not whole.
    bool closeMp4Part(Item& item, int channel);
    void failed(unsigned run, bool isClose = true);
    // A file of the item could not be made or written: the download ends with the error.
    void writeFailed(Item& item);
    // Ends the item's download with its one error; the caller closes its files once it no
    // longer uses them.
    void endWithError(Item& item, const QString& text);
    QString backupReason();
    // The name handed to the backup: the first whose files are all free; empty when none is.
    QString backupName() const;
    bool readSite(int siteId, SITE_DB_ITEM* site);

    // The request, copied by start on the GUI thread; the delivering threads only read it while
    // a download runs.
    DOWNLOADPARAM m_param;
    // The items of the running download. Written by start and stop (GUI thread), looked up by
    // the delivering thread; guarded by m_itemsLock, which is never held across a call out.
    std::mutex m_itemsLock;
    std::vector<std::unique_ptr<Item>> m_items;
    std::unique_ptr<CNetworkService> m_service;   // GUI thread only
    std::unique_ptr<CHikVisionDownload> m_vendor; // GUI thread only
    void* m_backup = nullptr;                     // GUI thread; the library thread reads it
    std::atomic<std::int64_t> m_backupTotal{0};   // written and read on the library thread
    std::atomic<bool> m_backupEnded{false};
    // Numbers each start; a relayed report of an earlier number is dropped. Written on the GUI
    // thread, read anywhere.
    std::atomic<unsigned> m_run{0};
    std::atomic<bool> m_running{false};

    SiteReader m_siteReader;
    SourceMaker m_sourceMaker;
    std::chrono::milliseconds m_pollInterval;
    CreateHook m_beforeCreate; // set before start; read by the creating threads
};
