#include "dialogs/config/Download.h"

#include "app/FreeFileName.h"
#include "app/storage/DBManager.h"
#include "app/storage/DBRecords.h"
#include "device/IMediaSource.h"
#include "device/MediaRecords.h"
#include "device/MediaSource_Harlo.h"
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"
#include "dialogs/config/DownloadFileSet.h"
#include "dialogs/config/DownloadLimits.h"
#include "dialogs/config/H264SpsReader.h"
#include "dialogs/config/HarloDownload.h"
#include "dialogs/config/HikVisionDownload.h"
#include "dialogs/config/Mp4Parts.h"
#include "dialogs/config/PinetronDownload.h"
#include "media/H264Nal.h"
#include "pelvar/include/pelvar.h"

#include <QFile>
#include <QRegularExpression>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace {

const char* const kErrorTexts[] = {
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (System)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (File Exist)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (Create a file)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (Insufficient space)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (Data)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (Write)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (Inprogress)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (No Disk)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (Invalid Disk)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (Invalid Time)"),
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download. (Invalid Request)"),
};
const char* const kGenericError =
    QT_TRANSLATE_NOOP("CDownload", "An error has occurred. Cannot download.");

enum : int {
    GROUP_HARLO = 0,
    GROUP_PINETRON = 1,
    GROUP_HIKVISION = 2,
    GROUP_ZUBRA = 4,
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = static_cast<int>(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds of a yyyymmdd / hhmmss pair, counted as UTC (only differences are used).
std::int64_t secondsOf(int date, int time)
{
    return daysFromCivil(date / 10000, date / 100 % 100, date % 100) * 86400 +
           std::int64_t(time / 10000) * 3600 + (time / 100 % 100) * 60 + time % 100;
}

int secondsOfDay(int time)
{
    return time / 10000 * 3600 + time / 100 % 100 * 60 + time % 100;
}

// What follows the base in the names of an MP4 download's files: the channel, then the part
// from the first split on, before a three-letter extension ("clip.mp4" -> "clip_CH01.mp4",
// "clip_CH01_01.mp4"); a name without one gets them at its end ("/v/a" -> "/v/a_CH01").
QString mp4Tail(int channel, int part, const QString& ext)
{
    return (part == 0 ? QString::asprintf("_CH%02d", channel + 1)
                      : QString::asprintf("_CH%02d_%02d", channel + 1, part)) +
           ext;
}

// Every name an MP4 download of these channels may write after its base.
QString mp4Tails(std::uint32_t channels, const QString& ext)
{
    QStringList numbers;
    for (int c = 0; c < DownloadLimits::kChannels; ++c) {
        if (channels & (1u << c))
            numbers << QString::asprintf("%02d", c + 1);
    }
    return QStringLiteral("_CH(?:") + numbers.join(QLatin1Char('|')) +
           QStringLiteral(")(?:_\\d{2,})?") + QRegularExpression::escape(ext);
}

// A Harlo download's parts: the target's own name, then _01, _02, ... before the extension.
QString harloTail(int part, const QString& ext)
{
    return (part == 0 ? QString() : QString::asprintf("_%02d", part)) + ext;
}

// The bytes of a parameter set up to the next start code, emulation-prevention bytes removed.
std::vector<unsigned char> unescapeNal(const unsigned char* p, int length)
{
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(std::max(0, length)));
    int zeros = 0;
    for (int i = 0; i < length; ++i) {
        const unsigned char b = p[i];
        if (zeros >= 2 && b == 1)
            break; // the next NAL unit's start code
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    while (!out.empty() && out.back() == 0)
        out.pop_back();
    return out;
}

// Creates a writer's file through the writer.
CDownloadFileSet::Create openWriter(CDownloadItem& writer)
{
    return [&writer](const QString& path) { return writer.open(path); };
}

// Whether s ends in a dot and "exe", in any case.
bool endsWithExe(const QString& s)
{
    return s.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

} // namespace

// One media-source download: its source, its writer and what the engine tracks of it. Used by
// the delivering thread only, and by stop once that thread has ended.
struct CDownload::Item
{
    std::unique_ptr<IMediaSource> source;
    std::unique_ptr<CDownloadItem> writer;
    OPENSOURCEPARAM param; // as the source was opened
    int modelGroup = 0;
    int fileType = DOWNLOADPARAM::FILETYPE_QOF_ZUX;
    unsigned run = 0;
    int part = 0;         // Harlo part counter
    bool anyPart = false; // a Harlo part was opened before
    // The names of the Harlo parts or of the MP4 files of every channel: one base for all.
    std::unique_ptr<CDownloadFileSet> files;
    QString ext;                   // the target's extension, kept by every file of the set
    std::uint32_t mp4Channels = 0; // channels whose MP4 names count when a base is chosen
    std::int64_t fileSeconds = 0;  // of the record that opened the current ZUX1 file
    std::int64_t fromSeconds = 0;  // the request's range
    std::int64_t totalSeconds = 0;
    // The last record's date and time in seconds: the records of a second share them.
    int lastDate = -1;
    int lastTime = -1;
    std::int64_t lastSeconds = 0;
    bool started = false;     // state 0 was reported
    bool downloading = false; // state 2 was reported
    int lastPos = -1;         // the last position reported
    bool ended = false;       // the end or a failure was seen: nothing of this item follows
    struct Channel
    {
        std::unique_ptr<CMp4Parts> parts;
        QString openTail; // of the file its current part was made as
        int width = 0;
        int height = 0;
        bool hasPrevious = false;
        int previousDate = 0;
        int previousTime = 0;
        int previousMsec = 0;
    };
    Channel channels[DownloadLimits::kChannels];
};

CDownload::CDownload() : m_pollInterval(DownloadLimits::kVendorPollInterval)
{
    connect(this, &CDownload::relayPos, this, &CDownload::onRelayPos, Qt::QueuedConnection);
    connect(this, &CDownload::relayState, this, &CDownload::onRelayState, Qt::QueuedConnection);
    connect(this, &CDownload::relayError, this, &CDownload::onRelayError, Qt::QueuedConnection);
}

CDownload::~CDownload()
{
    stop();
    m_vendor.reset(); // joins its thread, then logs out
    if (m_backup) {
        pelvar_backup_stop(m_backup);
        pelvar_backup_disconnect(m_backup); // no callback may reach a freed engine
        pelvar_backup_delete(m_backup);
        m_backup = nullptr;
    }
}

bool CDownload::readSite(int siteId, SITE_DB_ITEM* site)
{
    if (m_siteReader)
        return m_siteReader(siteId, site);
    return g_DBManager.selectSite(siteId, site);
}

void CDownload::start(DOWNLOADPARAM* param)
{
    if (!param)
        return;
    stop();
    m_param = *param;
    const unsigned run = ++m_run;
    m_running = true;

    SITE_DB_ITEM site;
    if (!readSite(m_param.siteId, &site)) {
        failed(run);
        return;
    }
    switch (site.modelgroup) {
    case GROUP_HARLO:
    case GROUP_PINETRON:
        startMediaSource(site);
        break;
    case GROUP_HIKVISION:
        startHikvision(site);
        break;
    case GROUP_ZUBRA:
        startBackup(site);
        break;
    default:
        break; // TVT and unknown families are not served
    }
}

void CDownload::startMediaSource(const SITE_DB_ITEM& site)
{
    const unsigned run = m_run;
    const bool harlo = site.modelgroup == GROUP_HARLO;
    const QByteArray target = m_param.targetPath.toUtf8();
    // The Harlo request names the target; a cut name would be another file.
    if (harlo && target.size() > DownloadLimits::kRequestPathBytes) {
        failed(run);
        return;
    }
    m_service = std::make_unique<CNetworkService>();
    if (!m_service->Start()) {
        m_service.reset();
        failed(run);
        return;
    }
    auto item = std::make_unique<Item>();
    item->run = run;
    item->modelGroup = site.modelgroup;
    item->fileType = m_param.fileType;
    item->fromSeconds = secondsOf(m_param.fromDate, m_param.fromTime);
    item->totalSeconds = secondsOf(m_param.toDate, m_param.toTime) - item->fromSeconds;
    if (harlo)
        item->writer = std::make_unique<CHarloDownload>();
    else
        item->writer = std::make_unique<CPinetronDownload>();
    item->ext = CDownloadFileSet::extensionOf(m_param.targetPath);
    if (harlo || m_param.fileType == DOWNLOADPARAM::FILETYPE_MP4) {
        item->mp4Channels = static_cast<std::uint32_t>(m_param.channelMask);
        item->files = std::make_unique<CDownloadFileSet>(
            CDownloadFileSet::stemOf(m_param.targetPath),
            harlo ? QStringLiteral("(?:_\\d{2,})?") + QRegularExpression::escape(item->ext)
                  : mp4Tails(item->mp4Channels, item->ext));
        item->files->setBeforeCreate(m_beforeCreate);
        Item* it = item.get();
        // A channel's part still being written keeps its file: it now has another name.
        item->files->setMoved([it](const QString& tail, const QString& path) {
            for (Item::Channel& ch : it->channels) {
                if (ch.parts && ch.openTail == tail)
                    ch.parts->fileRenamed(QFile::encodeName(path).toStdString());
            }
        });
    }
    IMediaSource* source = nullptr;
    if (m_sourceMaker)
        source = m_sourceMaker(site.modelgroup, m_service.get());
    else if (harlo)
        source = new MediaSource_Harlo(MediaSource_Harlo::MODE_COPY, m_service.get());
    else
        source = new MediaSource_Pinetron(MediaSource_Pinetron::MODE_STREAM, m_service.get());
    if (!source) {
        failed(run);
        return;
    }
    item->source.reset(source);

    OPENSOURCEPARAM& p = item->param;
    p.context = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(source));
    p.siteId = site.id;
    p.name = site.name;
    p.host = site.ip;
    p.port = site.port;
    p.user = site.userid;
    p.password = site.password;
    p.mac = site.mac;
    p.streamMode = STREAMMODE_DOWNLOAD;
    p.date = m_param.fromDate;
    p.time = m_param.fromTime;
    p.endDate = m_param.toDate;
    p.endTime = m_param.toTime;
    p.channelMask = m_param.channelMask;
    p.channelCount = site.totalcamera;
    // The Pinetron request carries no target: a name too long for the field stays out of it,
    // the engine's own files use the full name.
    if (target.size() <= DownloadLimits::kRequestPathBytes)
        std::memcpy(p.target, target.constData(), static_cast<std::size_t>(target.size()));
    // Names of the source's fields: downloadForm is the output kind, downloadOption1 the
    // executable flag, downloadOption2 the split flag, sizeLimit the split size in MiB.
    p.downloadOption2 = m_param.splitFile ? 1 : 0;
    const float splitMiB =
        static_cast<float>(std::max<std::int64_t>(0, m_param.splitSize)) * (1.0f / 1048576.0f);
    p.sizeLimit = splitMiB >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(splitMiB);
    if (harlo) {
        p.downloadForm = m_param.fileType == 1 || m_param.fileType == 2 ? 2 : 3;
        p.downloadOption1 = m_param.fileType == 2 ? 1 : 0;
    } else {
        p.downloadForm = m_param.fileType == 1 ? 100 : 3;
        p.downloadOption1 = 0;
    }
    p.downloadCallback = [this](DOWNLOADDATA* d) { receiveData(d); };
    p.networkStatusCallback = [this](int siteId, int mask, int code, const char* text, int mode,
                                     std::int64_t context) {
        receiveError(siteId, mask, code, text, mode, context);
    };
    OPENSOURCEPARAM open = p;
    {
        std::lock_guard<std::mutex> g(m_itemsLock);
        m_items.push_back(std::move(item));
    }
    if (!source->Open(&open) || !source->Start())
        failed(run);
}

void CDownload::startHikvision(SITE_DB_ITEM& site)
{
    const unsigned run = m_run;
    if (m_vendor) {
        m_vendor->stop();
        m_vendor.reset();
    }
    // The vendor's request names the local file: never a cut name.
    if (m_param.targetPath.toUtf8().size() > DownloadLimits::kVendorPathBytes) {
        failed(run);
        return;
    }
    m_vendor = std::make_unique<CHikVisionDownload>();
    m_vendor->setPollInterval(m_pollInterval);
    m_vendor->setBeforeCreate(m_beforeCreate);
    // Through the run number, so nothing of a worker that was stopped or replaced is shown.
    connect(m_vendor.get(), &CHikVisionDownload::signalCurrentPos, this,
            [this, run](int pos) { onRelayPos(run, pos); });
    connect(m_vendor.get(), &CHikVisionDownload::signalCurrentState, this,
            [this, run](int state) { onRelayState(run, state); });
    connect(m_vendor.get(), &CHikVisionDownload::signalFailed, this,
            [this, run] { onRelayError(run, tr(kGenericError), true); });
    if (m_vendor->init(&m_param, &site)) {
        m_vendor->startDownload();
    } else {
        m_vendor->stop();
        m_vendor.reset();
        failed(run);
    }
}

void CDownload::startBackup(const SITE_DB_ITEM& site)
{
    const unsigned run = m_run;
    if (m_backup) {
        // The earlier backup was stopped and disconnected by stop.
        pelvar_backup_delete(m_backup);
        m_backup = nullptr;
    }
    m_backupTotal = 0;
    m_backupEnded = false;
    m_backup = pelvar_backup_new(0, m_param.fileType == DOWNLOADPARAM::FILETYPE_AVI ? 1 : 2);
    if (!m_backup) {
        failed(run);
        return;
    }
    pelvar_set_login(m_backup, site.ip, site.port, site.userid, site.password, 20);
    pelvar_set_cb(m_backup, &CDownload::pelvarNotifyCallback, this);
    if (pelvar_backup_connect(m_backup) != 0)
        failed(run);
}

void CDownload::stop()
{
    m_running = false;
    ++m_run; // whatever is still on its way belongs to the download that ends here
    if (m_vendor)
        m_vendor->stop();
    if (m_backup) {
        pelvar_backup_stop(m_backup);
        pelvar_backup_disconnect(m_backup);
    }
    std::vector<std::unique_ptr<Item>> items;
    {
        std::lock_guard<std::mutex> g(m_itemsLock);
        items.swap(m_items);
    }
    // Delivery ends first: the sources wait for a running callback, then the service's thread
    // is joined; only then are the files completed.
    for (auto& item : items) {
        item->source->Stop();
        item->source->Close();
    }
    if (m_service) {
        m_service->Stop();
        m_service->Join();
    }
    for (auto& item : items)
        item->source.reset();
    items.clear(); // closes exporters and writers (a ZUX1 file gets its index)
    m_service.reset();
}

void CDownload::failed(unsigned run, bool isClose)
{
    emit relayError(run, tr(kGenericError), isClose);
}

void CDownload::writeFailed(Item& item)
{
    endWithError(item, tr(kGenericError));
}

void CDownload::endWithError(Item& item, const QString& text)
{
    if (item.ended)
        return;
    // The first failure ends the download: no file is opened or written after it and no
    // completion follows, so the receiver hears one outcome.
    item.ended = true;
    emit relayError(item.run, text, true);
}

void CDownload::closeItemFiles(Item& item)
{
    if (item.writer)
        item.writer->abandon(); // on the way to an error already
    for (Item::Channel& ch : item.channels) {
        if (ch.parts)
            ch.parts->abandon();
        ch.parts.reset();
    }
}

bool CDownload::closeFinishedFile(Item& item)
{
    if (item.writer->close())
        return true;
    // Its last bytes could not be written: no file may look complete that is not.
    writeFailed(item);
    return false;
}

bool CDownload::closeMp4Part(Item& item, int channel)
{
    auto& parts = item.channels[channel].parts;
    if (!parts)
        return true;
    const bool whole = parts->close();
    parts.reset();
    if (!whole)
        writeFailed(item);
    return whole;
}

void CDownload::receiveData(DOWNLOADDATA* d)
{
    if (!d)
        return;
    Item* item = nullptr;
    {
        std::lock_guard<std::mutex> g(m_itemsLock);
        for (auto& i : m_items) {
            if (i->source.get() == d->source) {
                item = i.get();
                break;
            }
        }
    }
    // The item stays alive while its source can deliver: stop joins the delivering thread
    // before it frees items.
    if (!item || item->ended)
        return;
    const unsigned run = item->run;

    const int code = d->errorCode & 0xFF;
    if (code >= 1 && code <= 11) {
        endWithError(*item, tr(kErrorTexts[code - 1]));
        closeItemFiles(*item);
        return;
    }
    switch (d->event) {
    case DOWNLOADDATA::DOWNLOADEVENT_START:
        if (!item->started) {
            item->started = true;
            emit relayState(run, 0);
        }
        return;
    case DOWNLOADDATA::DOWNLOADEVENT_END: {
        if (item->writer)
            closeFinishedFile(*item);
        // The MP4 files are complete now, not only at stop.
        for (int c = 0; c < DownloadLimits::kChannels && !item->ended; ++c)
            closeMp4Part(*item, c);
        if (item->ended) {
            closeItemFiles(*item); // a file was not whole: its error was the outcome
            return;
        }
        item->ended = true;
        emit relayPos(run, 100);
        emit relayState(run, 1);
        return;
    }
    case DOWNLOADDATA::DOWNLOADEVENT_FAILED:
    case DOWNLOADDATA::DOWNLOADEVENT_FAILED2:
        endWithError(*item, tr(kGenericError));
        closeItemFiles(*item);
        return;
    case DOWNLOADDATA::DOWNLOADEVENT_DATA:
        break;
    default:
        return;
    }

    // A recorder may send records (the Pinetron device block) before its start marker: the
    // receiver hears "started" first, once.
    if (!item->started) {
        item->started = true;
        emit relayState(run, 0);
    }
    if (d->timeValid != 1) {
        handleHarlo(*item, d);
        if (item->ended)
            closeItemFiles(*item);
        return;
    }
    if (d->date != item->lastDate || d->time != item->lastTime) {
        item->lastDate = d->date;
        item->lastTime = d->time;
        item->lastSeconds = secondsOf(d->date, d->time);
    }
    const std::int64_t total = item->totalSeconds;
    const std::int64_t done = item->lastSeconds - item->fromSeconds;
    int pos = 0;
    if (total > 0) {
        const double p =
            double(static_cast<float>(done)) * 100.0 / double(static_cast<float>(total));
        pos = p <= 0.0 ? 0 : p >= 100.0 ? 100 : static_cast<int>(p);
    }
    // Reported when they change: a report per record would queue hundreds of thousands of
    // events a minute for the receiver's thread, all saying the same.
    if (!item->downloading) {
        item->downloading = true;
        emit relayState(run, 2);
    }
    if (pos != item->lastPos) {
        item->lastPos = pos;
        emit relayPos(run, pos);
    }
    if (item->fileType != DOWNLOADPARAM::FILETYPE_MP4)
        handleZux(*item, d);
    else
        handleMp4(*item, d);
    if (item->ended)
        closeItemFiles(*item);
}

void CDownload::handleZux(Item& item, DOWNLOADDATA* d)
{
    CDownloadItem& w = *item.writer;
    if (w.isOpen() && d->kind == 4 && !closeFinishedFile(item))
        return; // a new device block begins a new file, unless the last one failed
    if (!w.isOpen()) {
        const auto mask = static_cast<std::uint32_t>(m_param.channelMask);
        const QString name =
            m_param.targetPath + QLatin1Char('/') +
            QString::asprintf("%04d_%02d_%02d_%02d_%02d_%02d_%04X_%04X_%04X_%04X.zux",
                              d->date / 10000, d->date / 100 % 100, d->date % 100, d->time / 10000,
                              d->time / 100 % 100, d->time % 100, mask, mask, 0u, 0u);
        item.fileSeconds = item.lastSeconds;
        // Each file is named after its own first record: a set of its own.
        CDownloadFileSet file(CDownloadFileSet::stemOf(name), QStringLiteral("\\.zux"));
        file.setBeforeCreate(m_beforeCreate);
        if (file.create(QStringLiteral(".zux"), openWriter(w)).isEmpty()) {
            writeFailed(item);
            return;
        }
    }
    if (w.writeData(d->data, d->length, d->channel, d->kind) < 0) {
        writeFailed(item);
        return;
    }
    w.writeDuration(static_cast<int>(item.lastSeconds - item.fileSeconds));
}

void CDownload::handleMp4(Item& item, DOWNLOADDATA* d)
{
    const int c = d->channel;
    if (c < 0 || c >= DownloadLimits::kChannels || !d->data || d->length <= 0)
        return;
    Item::Channel& ch = item.channels[c];
    bool changed = false;
    if ((d->width == -1 || d->height == -1) && d->length >= 6 && (d->data[4] & 0x1F) == kNalSps) {
        const int length = std::min<int>(static_cast<std::uint16_t>(d->length - 5), d->length - 5);
        const std::vector<unsigned char> sps = unescapeNal(d->data + 5, length);
        CH264SpsReader reader;
        if (reader.parse(sps.data(), sps.size())) {
            const int width = reader.pictureWidth();
            const int height = reader.pictureHeight();
            if (width > 0 && height > 0) {
                // A turned picture keeps its area: either side counts.
                changed = ch.width != width || ch.height != height;
                ch.width = width;
                ch.height = height;
            }
        }
    }
    if (!ch.parts) {
        // A split size of 0 asks for no split.
        Item* it = &item;
        ch.parts = std::make_unique<CMp4Parts>(
            [it, c](int part, std::string* name) {
                Item::Channel& own = it->channels[c];
                if (!(it->mp4Channels & (1u << c))) {
                    it->mp4Channels |= 1u << c;
                    it->files->setTails(mp4Tails(it->mp4Channels, it->ext));
                }
                own.openTail.clear();
                const QString tail = mp4Tail(c, part, it->ext);
                int fd = -1;
                const QString path = it->files->create(tail, [&fd](const QString& p) {
                    fd = FreeFileName::createNew(p);
                    return fd >= 0;
                });
                if (path.isEmpty())
                    return -1;
                own.openTail = tail;
                *name = QFile::encodeName(path).toStdString();
                return fd;
            },
            m_param.splitSize);
    }
    std::int32_t duration = 0;
    if (ch.hasPrevious) {
        const std::int64_t ms =
            (secondsOf(d->date, d->time) - secondsOf(ch.previousDate, ch.previousTime)) * 1000 +
            (d->msec - ch.previousMsec);
        duration = static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 0, 0x7fffffff));
    }
    if (!ch.parts->write(d->data, d->length, ch.width, ch.height, duration, changed))
        writeFailed(item);
    ch.hasPrevious = true;
    ch.previousDate = d->date;
    ch.previousTime = d->time;
    ch.previousMsec = d->msec;
}

void CDownload::handleHarlo(Item& item, DOWNLOADDATA* d)
{
    CDownloadItem& w = *item.writer;
    if (d->kind == 16) {
        // Control codes (the source's deviceStatus): 2 next part, 5 part done, 3 progress.
        switch (d->deviceStatus) {
        case 2: {
            // A part once opened is never opened again, also after code 5 closed it.
            if (item.anyPart)
                ++item.part;
            if (w.isOpen() && !closeFinishedFile(item))
                break;
            item.anyPart = true;
            if (item.files->create(harloTail(item.part, item.ext), openWriter(w)).isEmpty())
                writeFailed(item);
            break;
        }
        case 5:
            if (w.isOpen())
                closeFinishedFile(item);
            break;
        case 3:
            // The progress percent is the answer's third value (deviceWord2).
            emit relayState(item.run, 2);
            emit relayPos(item.run, std::clamp(d->deviceWord2, 0, 100));
            break;
        default:
            break;
        }
    } else if (d->kind == 32) {
        if (w.writeData(d->data, d->length, d->channel, d->kind) < 0)
            writeFailed(item);
    }
}

void CDownload::receiveError(int, int, int, const char*, int, std::int64_t context)
{
    Item* item = nullptr;
    {
        std::lock_guard<std::mutex> g(m_itemsLock);
        for (auto& i : m_items) {
            if (static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(i->source.get())) ==
                context) {
                item = i.get();
                break;
            }
        }
    }
    // Reported on the delivering thread, so the item is alive as in receiveData. A recorder
    // that closes after its end marker, or after a failure, reports nothing more.
    if (!item || item->ended)
        return;
    endWithError(*item, tr(kGenericError));
    closeItemFiles(*item);
}

std::int32_t CDownload::pelvarNotifyCallback(void* user, std::int32_t code, std::int64_t value)
{
    auto* engine = static_cast<CDownload*>(user);
    return engine ? engine->onPelvarNotify(code, value) : 0;
}

QString CDownload::backupReason()
{
    char reason[999] = {};
    pelvar_get_reason(m_backup, reason, sizeof reason);
    reason[sizeof reason - 1] = '\0';
    qDebug("%s\r\n", reason);
    return QString::fromUtf8(reason);
}

QString CDownload::backupName() const
{
    const QString& target = m_param.targetPath;
    // AVI files go into a folder, where the library names them itself.
    if (m_param.fileType == DOWNLOADPARAM::FILETYPE_AVI)
        return target;
    // A player bundle: name.exe, its scratch copy name.exe.tmp and continuations name_NN.exe
    // (in lower case, whatever the target's case). Any other name is one database file.
    const bool exe = endsWithExe(target);
    const QString ext = exe ? target.right(4) : CDownloadFileSet::extensionOf(target);
    const QString escaped = QRegularExpression::escape(ext);
    CDownloadFileSet set(target.left(target.size() - ext.size()),
                         exe ? "(?:" + escaped + "(?:\\.tmp)?|_\\d{2,}\\.exe)" : escaped);
    if (!set.choose(ext))
        return QString();
    const QString name = set.path(ext);
    // The library's field holds so many bytes: a cut name would be another file.
    if (name.toUtf8().size() > DownloadLimits::kBackupNameBytes) {
        qDebug("Download: the backup's name is too long: %s", qUtf8Printable(name));
        return QString();
    }
    return name;
}

std::int32_t CDownload::onPelvarNotify(std::int32_t code, std::int64_t value)
{
    const unsigned run = m_run;
    const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    if (!m_backup || m_backupEnded)
        return 0;
    switch (code) {
    case CB_PELVAR_CONNECT:
        if (v != 0) {
            backupReason();
            failed(run);
        }
        break;
    case CB_PELVAR_BACKUP_DATE: {
        if (v == 0)
            break;
        const QString from = QString::number(m_param.fromDate);
        const QString to = QString::number(m_param.toDate);
        bool haveFrom = false, haveTo = false;
        const int dates = pelvar_backup_num_date(m_backup);
        for (int i = 0; i < dates; ++i) {
            pelvar_time_t t{};
            if (pelvar_backup_get_time(m_backup, i, &t) != 0)
                continue;
            const QString date = QString::asprintf("%04d%02d%02d", t.year, t.month, t.day);
            if (date == to) {
                pelvar_backup_set_to(m_backup, i, secondsOfDay(m_param.toTime));
                haveTo = true;
            }
            if (date == from) {
                pelvar_backup_set_from(m_backup, i, secondsOfDay(m_param.fromTime));
                haveFrom = true;
            }
        }
        if (haveFrom && haveTo) {
            const QString name = backupName();
            if (name.isEmpty()) {
                pelvar_backup_stop(m_backup);
                failed(run);
                break;
            }
            pelvar_backup_set_cam(m_backup, m_param.channelMask, 0);
            pelvar_backup_set_name(m_backup, name.toUtf8().constData());
            pelvar_backup_start(m_backup);
        } else {
            pelvar_backup_stop(m_backup);
            failed(run);
        }
        break;
    }
    case CB_PELVAR_BACKUP_TOTAL:
        if (v == -1) {
            backupReason();
            failed(run);
        } else {
            m_backupTotal = v;
        }
        break;
    case CB_PELVAR_BACKUP_PROGRESS: {
        const std::int64_t total = m_backupTotal;
        if (total > 0) {
            const float p = static_cast<float>(v) / static_cast<float>(total) * 100.0f;
            emit relayPos(run, p <= 0.0f ? 0 : p >= 100.0f ? 100 : static_cast<int>(p));
        }
        break;
    }
    case CB_PELVAR_BACKUP_END:
        m_backupEnded = true;
        if (v == 0) {
            emit relayPos(run, 100);
            emit relayState(run, 1);
        } else {
            backupReason();
            failed(run, false);
        }
        break;
    default:
        break;
    }
    return 0;
}

void CDownload::slotCurrentPos(int _pos)
{
    emit signalCurrentPos(_pos);
}

void CDownload::slotCurrentState(int _state)
{
    emit signalCurrentState(_state);
}

void CDownload::onRelayPos(unsigned run, int pos)
{
    if (run == m_run && m_running)
        emit signalCurrentPos(pos);
}

void CDownload::onRelayState(unsigned run, int state)
{
    if (run == m_run && m_running)
        emit signalCurrentState(state);
}

void CDownload::onRelayError(unsigned run, QString msg, bool isClose)
{
    if (run != m_run || !m_running)
        return;
    // An error is the download's outcome: nothing of it that is still on its way follows.
    m_running = false;
    emit signalDownloadError(msg, isClose);
}
