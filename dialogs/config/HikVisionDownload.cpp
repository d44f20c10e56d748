/*
 * Downloads the first recorded file the recorder finds for one channel and time span, using the
 * vendor layer. Init logs in and builds the search. StartDownload runs the search and transfer on
 * the thread. The transfer writes into a local file that is first reserved empty under a free
 * name. Its position is polled once per interval until it reaches 100, turns negative or stop is
 * called. Stop is called from the GUI thread; it sets an atomic flag and wakes the worker's wait.
 * The destructor stops and joins the thread before logging out.
 */
#include "dialogs/config/HikVisionDownload.h"

#include "app/FreeFileName.h"
#include "app/storage/DBRecords.h"
#include "dialogs/config/DownloadFileSet.h"
#include "dialogs/config/DownloadLimits.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Splits the packed yyyymmdd and hhmmss integers into fields; for example, the time 134502 gives
// 13, 45 and 2.
HIK_TIME splitTime(int date, int time)
{
    HIK_TIME t{};
    t.year = date / 10000;
    t.month = date / 100 % 100;
    t.day = date % 100;
    t.hour = time / 10000;
    t.minute = time / 100 % 100;
    t.second = time % 100;
    return t;
}

} // namespace

CHikVisionDownload::CHikVisionDownload() : m_interval(DownloadLimits::kVendorPollInterval) {}

CHikVisionDownload::~CHikVisionDownload()
{
    stop();
    wait();
    if (m_userId >= 0)
        NET_DVR_Logout(m_userId);
    if (m_initialised)
        NET_DVR_Cleanup();
}

bool CHikVisionDownload::init(DOWNLOADPARAM* param, SITE_DB_ITEM* site)
{
    if (!param || !site || m_initialised)
        return false;
    NET_DVR_Init();
    m_initialised = true;
    NET_DVR_SetConnectTime(2000, 1);
    NET_DVR_SetReconnect(10000, 1);
    HIK_DEVICE_INFO info{};
    m_userId = NET_DVR_Login_V30(site->ip, static_cast<uint16_t>(site->port), site->userid,
                                 site->password, &info);
    // A failed log-in undoes the vendor initialisation, so init can be called again. A later false
    // return leaves the session open, and the destructor logs it out.
    if (m_userId < 0) {
        NET_DVR_Cleanup();
        m_initialised = false;
        return false;
    }
    // Only one channel is fetched: the lowest the mask selects.
    const int channel = DownloadMask::lowestChannel(param->channelMask);
    if (channel == 0)
        return false;
    // The vendor's request carries the local name: a cut name would write somewhere else.
    if (param->targetPath.isEmpty() ||
        param->targetPath.toUtf8().size() > DownloadLimits::kVendorPathBytes)
        return false;
    m_targetPath = param->targetPath;
    m_cond = HIK_FILE_COND{};
    m_cond.channel = channel;
    m_cond.fileType = 0xFF;
    m_cond.lockState = 0xFF;
    m_cond.useCardNumber = 0;
    m_cond.start = splitTime(param->fromDate, param->fromTime);
    m_cond.stop = splitTime(param->toDate, param->toTime);
    return true;
}

void CHikVisionDownload::startDownload()
{
    m_stop = false;
    emit signalCurrentState(0);
    start(QThread::InheritPriority);
}

void CHikVisionDownload::stop()
{
    {
        std::lock_guard<std::mutex> g(m_waitLock);
        // The flag is set under the wait's mutex, so a worker between checking the predicate and
        // sleeping cannot miss the notify.
        m_stop = true;
    }
    m_wake.notify_all();
}

bool CHikVisionDownload::waitInterval()
{
    std::unique_lock<std::mutex> g(m_waitLock);
    return m_wake.wait_for(g, m_interval, [this] { return m_stop.load(); });
}

void CHikVisionDownload::run()
{
    const std::int32_t find = NET_DVR_FindFile_V30(m_userId, &m_cond);
    if (find < 0) {
        if (!m_stop)
            emit signalFailed();
        return;
    }
    HIK_FOUND_FILE found{};
    std::int32_t answer = HIK_FIND_BUSY;
    // Polls the search without pausing until it stops being busy or stop is called.
    while (answer == HIK_FIND_BUSY && !m_stop)
        answer = NET_DVR_FindNextFile_V30(find, &found);
    if (m_stop) {
        NET_DVR_FindClose_V30(find);
        return;
    }
    if (answer != HIK_FIND_FOUND) {
        NET_DVR_FindClose_V30(find);
        emit signalFailed();
        return;
    }
    // The found name comes from the recorder; its last byte is forced to zero so it is always
    // terminated.
    found.fileName[sizeof found.fileName - 1] = '\0';
    const QByteArray local = reserveLocalFile().toUtf8();
    if (local.isEmpty()) {
        NET_DVR_FindClose_V30(find);
        emit signalFailed();
        return;
    }
    emit signalCurrentState(2);
    const std::int32_t transfer =
        NET_DVR_GetFileByName(m_userId, found.fileName, local.constData());
    if (transfer < 0) {
        NET_DVR_FindClose_V30(find);
        releaseLocalFile();
        emit signalFailed();
        return;
    }
    if (!NET_DVR_PlayBackControl(transfer, HIK_PLAY_START, 0, nullptr)) {
        NET_DVR_StopGetFile(transfer);
        NET_DVR_FindClose_V30(find);
        releaseLocalFile();
        emit signalFailed();
        return;
    }
    int position = 0;
    // Each pass reports the position read on the pass before, so the first report is 0. A value of
    // 100 or more ends the loop, and 100 is reported after it.
    while (position >= 0 && !m_stop) {
        if (waitInterval())
            break;
        emit signalCurrentPos(position);
        position = NET_DVR_GetDownloadPos(transfer);
        if (position >= 100)
            break;
    }
    NET_DVR_StopGetFile(transfer);
    NET_DVR_FindClose_V30(find);
    // A stop is no completion, and a failed transfer no success.
    if (m_stop) {
        releaseLocalFile();
        return;
    }
    if (position < 0) {
        releaseLocalFile();
        emit signalFailed();
        return;
    }
    emit signalCurrentPos(100);
    emit signalCurrentState(1);
}

QString CHikVisionDownload::reserveLocalFile()
{
    // The vendor layer writes the one file under the name it is given, over whatever is there:
    // the name is ours before it is handed over.
    const QString ext = CDownloadFileSet::extensionOf(m_targetPath);
    // The extension is escaped because the set takes it as a regular expression pattern.
    CDownloadFileSet set(CDownloadFileSet::stemOf(m_targetPath), QRegularExpression::escape(ext));
    set.setBeforeCreate(m_beforeCreate);
    struct stat made = {};
    // The callback fails when the name is taken, so the set moves on to another name. The new
    // file's device and inode are recorded for releaseLocalFile.
    m_local = set.create(ext, [&made](const QString& path) {
        const int fd = FreeFileName::createNew(path);
        if (fd < 0)
            return false;
        ::fstat(fd, &made);
        ::close(fd);
        return true;
    });
    if (m_local.isEmpty())
        return QString();
    m_localId[0] = made.st_dev;
    m_localId[1] = made.st_ino;
    // The vendor's request carries the local name: a cut name would write somewhere else.
    if (m_local.toUtf8().size() > DownloadLimits::kVendorPathBytes) {
        releaseLocalFile();
        return QString();
    }
    return m_local;
}

void CHikVisionDownload::releaseLocalFile()
{
    if (m_local.isEmpty())
        return;
    // Only the very file reserved, and only while it holds nothing.
    struct stat now = {};
    const QByteArray name = QFile::encodeName(m_local);
    // lstat does not follow a link at the name. The file is removed only if it is regular, empty
    // and has the recorded device and inode, so a file that replaced it, or one the transfer
    // wrote, stays.
    if (::lstat(name.constData(), &now) == 0 && S_ISREG(now.st_mode) && now.st_size == 0 &&
        std::uint64_t(now.st_dev) == m_localId[0] && std::uint64_t(now.st_ino) == m_localId[1])
        ::unlink(name.constData());
    m_local.clear();
}
