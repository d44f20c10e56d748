/*
 * Downloads a site's recorded video through a CDownload engine, after finding out the recorder's
 * recorded range. The constructor reads the site from the database, fills the type list by model
 * group, and starts one range query: two HTTP requests (group 0), one HTTP request (group 1), a
 * blocking NET_DVR login and per-channel inquiry (group 2), or a pelvar health check answered on
 * the library's thread (group 4). Each path writes the four range texts under m_rangeLock and
 * emits sigRecvRecordTime, whose slot releases the query and presets the editors. OK then toggles
 * between starting and stopping, and the engine's state, position and error signals drive the form
 * back.
 */
#include "dialogs/config/DlgDownload.h"

#include "app/Base64.h"
#include "app/MessageBox.h"
#include "app/PackedDate.h"
#include "app/storage/DBManager.h"
#include "device/IHTTPSocket.h"
#include "dialogs/config/RecordRange.h"
#include "monitoring/HarloStatusReply.h"
#include "pelvar/include/pelvar.h"
#include "platform/WriteAccess.h"
#include "platform/vendor/HikvisionSdk.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include <cstdint>

namespace {

// Marked for translation in the CDlgDownload context, so tr(kQueryError) finds it; every
// range-query failure shows it with isClose true, which closes the dialog.
const char* const kQueryError =
    QT_TRANSLATE_NOOP("CDlgDownload", "An error has occurred. Cannot download.");
// Passed as the last argument of pelvar_set_login.
constexpr int kZubraConnectSeconds = 20;
// With kHikConnectTries, passed to NET_DVR_SetConnectTime before the login; kHikReconnectMs goes
// to NET_DVR_SetReconnect.
constexpr std::uint32_t kHikConnectMs = 2000;
constexpr std::uint32_t kHikConnectTries = 1;
constexpr std::uint32_t kHikReconnectMs = 10000;
// Written into the size field of each span inquiry before it is sent.
constexpr std::uint32_t kHikInquirySize = 68;
// The split size (4294967296) handed to the engine for group 1 when splitting is off, where the
// other groups get 0.
constexpr std::int64_t kPinetronNoSplit = std::int64_t(1) << 32;

// The group decides the range query, the type list and the split and channel rules; only 0, 1, 2
// and 4 are handled, and any other group gets no type and no query.
int modelGroupOf(const SITE_DB_ITEM& site)
{
    return site.modelgroup;
}

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// A range text pair read back; invalid when either part does not read.
QDateTime readMoment(const std::string& date, const std::string& time)
{
    // Reads exactly what printDate and printTime write, month first: "03/05/2024" with "14:05:09"
    // gives 5 March 2024, 14:05:09 local time.
    return QDateTime(QDate::fromString(text(date), QStringLiteral("MM/dd/yyyy")),
                     QTime::fromString(text(time), QStringLiteral("HH:mm:ss")));
}

// Month, day, then year: printDate(2024, 3, 5) gives "03/05/2024".
std::string printDate(int year, int month, int day)
{
    return QString::asprintf("%02d/%02d/%04d", month, day, year).toStdString();
}

std::string printTime(int hour, int minute, int second)
{
    return QString::asprintf("%02d:%02d:%02d", hour, minute, second).toStdString();
}

// A recorder's moment, or an invalid one when its date does not exist.
QDateTime hikMoment(const HIK_TIME& t)
{
    // Bounds are checked before building the date; the day is left to QDate::isValid, so 30
    // February is rejected there.
    if (t.year < 1400 || t.year > 10000 || t.month < 1 || t.month > 12)
        return {};
    const QDate date(t.year, t.month, t.day);
    const QTime time(t.hour, t.minute, t.second);
    if (!date.isValid() || !time.isValid())
        return {};
    // UTC: only compared, and a local clock change would drop moments that exist.
    return QDateTime(date, time, Qt::UTC);
}

bool endsWithNoCase(const QString& path, const char* ending)
{
    return path.endsWith(QLatin1String(ending), Qt::CaseInsensitive);
}

// The path goes to checkWriteAccess in the local file-name encoding; only a result of 1 counts as
// writable.
bool writable(const QString& path)
{
    return checkWriteAccess(QFile::encodeName(path).constData()) == 1;
}

// A target file that does not exist yet, or an existing one the process may write.
bool fileWritable(const QString& path)
{
    const QFileInfo info(path);
    // A folder of that name fails, and so does a read-only file; a name not yet taken passes.
    return !info.exists() || (info.isFile() && info.isWritable());
}

} // namespace

// Shared by the dialog and the callbacks of its HTTP clients. Everything runs on the GUI thread.
struct CDlgDownload::ReplyGuard
{
    CDlgDownload* dialog = nullptr; // null once the dialog is gone
    int depth = 0;                  // reply handlers running now
    // Clients released while a handler ran; freed once the handlers have returned.
    std::vector<std::unique_ptr<IHTTPSOCKET>> retired;
};

// The range query starts from here, so a failure can surface before the dialog is shown; group 2's
// query even blocks the constructor until its login answers.
CDlgDownload::CDlgDownload(int siteId, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_siteId(siteId), m_replyGuard(std::make_shared<ReplyGuard>())
{
    // Set before any request is made, so replies reach this dialog until the destructor clears it.
    m_replyGuard->dialog = this;
    // startDownload hands its parameters through this function rather than to m_engine directly.
    m_engineStart = [this](DOWNLOADPARAM* p) { m_engine.start(p); };

    // The split size stays disabled until cbSplit is checked (slotChangSplitState).
    setupUi(this);
    cbSplitSize->setEnabled(false);
    pbProcess->setValue(0);
    pbProcess->hide();
    okButton->setText(tr("Start"));

    // Item order matters: startDownload turns the current index into bytes with splitSizeBytes.
    for (const QString& size : recordrange::splitSizeTexts())
        cbSplitSize->addItem(size);
    cbSplitSize->setCurrentIndex(0);

    // The pelvar thread emits this signal too; with the default connection, an emission from
    // another thread is queued to the dialog's thread.
    connect(this, &CDlgDownload::sigRecvRecordTime, this, &CDlgDownload::slotRecvRecordTime);
    connect(cbSplit, &QCheckBox::stateChanged, this, &CDlgDownload::slotChangSplitState);
    connect(&m_engine, &CDownload::signalCurrentState, this, &CDlgDownload::slotCurrentState);
    connect(&m_engine, &CDownload::signalCurrentPos, this, &CDlgDownload::slotCurrentPos);
    connect(this, &CDlgDownload::signalError, this, &CDlgDownload::slotRecvError);
    connect(&m_engine, &CDownload::signalDownloadError, this, &CDlgDownload::slotRecvError);
    // QOverload selects the int signal and the int slot; a QString overload of slotTypeChanged
    // also exists.
    connect(cbType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<int>::of(&CDlgDownload::slotTypeChanged));
    connect(btnChannelGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &CDlgDownload::slotChGroupClicked);
    connect(cbAll, &QCheckBox::stateChanged, this, &CDlgDownload::slotSetCheckAllChState);
    connect(pbPath, &QPushButton::clicked, this, &CDlgDownload::slotBrowsePath);
    connect(this, &CDlgDownload::signalHarloConnected, this, &CDlgDownload::slotHarloConnected);

    // The range labels stay blank until a range arrives.
    for (QLabel* label : {lbRectStartDate, lbRectStartTime, lbRectEndDate, lbRectEndTime})
        label->setText(QString());
    // Start and end both default to now, which startDownload rejects (less than one second), until
    // a range or the user moves them.
    const QDateTime now = QDateTime::currentDateTime();
    deStart->setDate(now.date());
    deEnd->setDate(now.date());
    teStart->setTime(now.time());
    teEnd->setTime(now.time());

    // Everything below reads the site through m_site.
    g_DBManager.selectSite(m_siteId, &m_site);

    const int group = modelGroupOf(m_site);
    // Adding items to the empty combo makes item 0 current and runs applyTypeRule, which can
    // re-enable cbSplit; the setEnabled(false) lines come afterwards, so they are what remains.
    // The item order is what slotBrowsePath's index mapping expects.
    switch (group) {
    case 0:
        cbType->addItems({QStringLiteral("QOF"), QStringLiteral("EXE")});
        break;
    case 1:
        cbType->addItems({QStringLiteral("ZUX"), QStringLiteral("MP4")});
        cbSplit->setEnabled(false);
        cbSplitSize->setEnabled(false);
        break;
    case 2:
        cbType->addItem(QStringLiteral("MP4"));
        cbSplit->setEnabled(false);
        cbSplitSize->setEnabled(false);
        // Group 2 downloads one channel at a time (slotChGroupClicked), so "all" is unavailable.
        cbAll->setEnabled(false);
        break;
    case 4:
        cbType->addItems({QStringLiteral("EXE"), QStringLiteral("AVI")});
        cbSplit->setEnabled(false);
        cbSplitSize->setEnabled(false);
        break;
    default:
        break;
    }
    if (cbType->count() > 0)
        cbType->setCurrentIndex(0);
    queryRecordRange(group);
    // m_hikLoginFailed is only set by group 2; after a failed login the channel boxes keep the
    // state the form gave them.
    if (!m_hikLoginFailed)
        limitChannels();
}

CDlgDownload::~CDlgDownload()
{
    // Cleared first, so a reply handler that still runs reaches no member of this dialog.
    m_replyGuard->dialog = nullptr;
    try {
        // releaseQuery is wrapped so nothing escapes the destructor; the engine is stopped
        // afterwards in any case.
        releaseQuery();
    } catch (...) {
    }
    m_engine.stop();
}

std::vector<std::string> CDlgDownload::rangeTexts()
{
    // Copied under the lock because the pelvar thread writes these fields; indexes 0 to 3 are
    // start date, start time, end date, end time.
    std::lock_guard<std::mutex> lock(m_rangeLock);
    return {rectStartDate, rectStartTime, rectEndDate, rectEndTime};
}

// ---- the recorded range ------------------------------------------------------------------------

void CDlgDownload::queryRecordRange(int modelGroup)
{
    switch (modelGroup) {
    case 0:
        // User and password travel Base64-encoded in the query string, with no HTTP credentials;
        // the chain continues in responseLogin, slotHarloConnected and responseStatus.
        requestRange(
            1,
            "/login.cgi?username=" + encodeBase64(QString::fromUtf8(m_site.userid)).toStdString() +
                "&password=" + encodeBase64(QString::fromUtf8(m_site.password)).toStdString(),
            std::string(), std::string(), &CDlgDownload::responseLogin);
        break;
    case 1:
        // Mode 2 client with HTTP credentials; one reply carries the whole range.
        requestRange(2, "/info.cgi?mode=menu_disk_t", m_site.userid, m_site.password,
                     &CDlgDownload::responseDiskInfo);
        break;
    case 2:
        queryHikvision();
        break;
    case 4:
        // Any failure while creating or starting the handle is reported through failQuery; the
        // health answer arrives later through pelvarNotifyCallback on the library's thread.
        healthHandle = pelvar_live_new(0, 0);
        if (!healthHandle) {
            failQuery();
            return;
        }
        pelvar_set_login(healthHandle, m_site.ip, m_site.port, m_site.userid, m_site.password,
                         kZubraConnectSeconds);
        // The dialog pointer is the user value that pelvarNotifyCallback casts back.
        pelvar_set_cb(healthHandle, &CDlgDownload::pelvarNotifyCallback, this);
        pelvar_live_set_dec_mode(healthHandle, 1);
        if (pelvar_live_start(healthHandle) != 0) {
            failQuery();
            return;
        }
        pelvar_live_check_health(healthHandle);
        break;
    default:
        break;
    }
}

void CDlgDownload::requestRange(int mode, const std::string& path, const std::string& user,
                                const std::string& password, Handler handler)
{
    IHTTPSOCKET* client = nullptr;
    if (!CreateHTTPSocket(&client, mode) || !client) {
        failQuery();
        return;
    }
    // Callers release any previous client first (slotHarloConnected), since reset would otherwise
    // free a client that may still be running a reply handler.
    rangeQuery.reset(client);
    // Each reply holds its own reference to the guard, so a reply that arrives after the dialog is
    // destroyed still finds a valid guard, sees a null dialog and does nothing.
    std::shared_ptr<ReplyGuard> guard = m_replyGuard;
    HttpReplyCallback reply = [guard, handler](std::vector<std::string>* lines,
                                               HTTPERRORCODE code) {
        // Depth counts the handlers running now; the handler is a member-function pointer called
        // on the dialog.
        ++guard->depth;
        if (guard->dialog)
            (guard->dialog->*handler)(lines, int(code));
        --guard->depth;
        // Only the outermost handler frees retired clients, and only by posting: for example, the
        // login client retired inside responseLogin is freed after its own callback has unwound.
        if (guard->depth == 0 && !guard->retired.empty()) {
            // The client that called us is still on the stack: free it from the event loop.
            auto doomed = std::make_shared<std::vector<std::unique_ptr<IHTTPSOCKET>>>(
                std::move(guard->retired));
            guard->retired.clear();
            // The application object is the context, so the clear still runs after the dialog is
            // gone; the shared vector keeps the clients alive until then.
            QTimer::singleShot(0, QCoreApplication::instance(), [doomed] { doomed->clear(); });
        }
    };
    if (!rangeQuery->Request(m_site.ip, m_site.port, path, reply, user, password))
        failQuery();
}

void CDlgDownload::failQuery()
{
    // Queued, so a failure met while the dialog is still being built closes it once it runs.
    QMetaObject::invokeMethod(
        this, [this] { emit signalError(tr(kQueryError), true); }, Qt::QueuedConnection);
}

void CDlgDownload::responseLogin(std::vector<std::string>* lines, int code)
{
    // A failed request or a missing reply body closes the dialog.
    if (code != HTTP_SUCCESS || !lines) {
        emit signalError(tr(kQueryError), true);
        return;
    }
    const std::optional<std::string> grant = harloreply::grantToken(*lines);
    if (!grant) {
        emit signalError(tr(kQueryError), true);
        return;
    }
    // Connected within one thread, so slotHarloConnected runs now, inside this reply handler.
    emit signalHarloConnected(text(*grant));
}

void CDlgDownload::slotHarloConnected(QString grant)
{
    // Because this runs inside the login reply (depth 1), releaseQuery moves the login client to
    // retired instead of freeing it under its own callback.
    releaseQuery();
    // The grant text is appended raw after '?', followed by the two status keys.
    requestRange(1, "/status.cgi?" + grant.toStdString() + "&status.recstart24&status.recend24",
                 std::string(), std::string(), &CDlgDownload::responseStatus);
}

void CDlgDownload::responseStatus(std::vector<std::string>* lines, int code)
{
    if (code != HTTP_SUCCESS || !lines) {
        emit signalError(tr(kQueryError), true);
        return;
    }
    bool ok;
    {
        std::lock_guard<std::mutex> lock(m_rangeLock);
        // The current texts go in and come back possibly changed; a false result closes the
        // dialog.
        recordrange::RangeTexts range{rectStartDate, rectStartTime, rectEndDate, rectEndTime};
        ok = recordrange::readHarloStatus(*lines, &range);
        rectStartDate = range.startDate;
        rectStartTime = range.startTime;
        rectEndDate = range.endDate;
        rectEndTime = range.endTime;
    }
    if (ok)
        emit sigRecvRecordTime();
    else
        emit signalError(tr(kQueryError), true);
}

void CDlgDownload::responseDiskInfo(std::vector<std::string>* lines, int code)
{
    if (code != HTTP_SUCCESS || !lines) {
        emit signalError(tr(kQueryError), true);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_rangeLock);
        recordrange::RangeTexts range{rectStartDate, rectStartTime, rectEndDate, rectEndTime};
        // The parse result is not checked: the range is announced even if no text changed.
        recordrange::readPinetronDisk(*lines, &range);
        rectStartDate = range.startDate;
        rectStartTime = range.startTime;
        rectEndDate = range.endDate;
        rectEndTime = range.endTime;
    }
    emit sigRecvRecordTime();
}

void CDlgDownload::queryHikvision()
{
    // Init and Cleanup are paired on both the failure path and the success path.
    NET_DVR_Init();
    NET_DVR_SetConnectTime(kHikConnectMs, kHikConnectTries);
    NET_DVR_SetReconnect(kHikReconnectMs, 1);
    HIK_DEVICE_INFO info{};
    const std::int32_t login = NET_DVR_Login_V30(m_site.ip, static_cast<std::uint16_t>(m_site.port),
                                                 m_site.userid, m_site.password, &info);
    // A negative handle means the login failed; no message is shown and no range arrives.
    if (login < 0) {
        NET_DVR_Cleanup();
        m_hikLoginFailed = true;
        return;
    }
    QDateTime first;
    QDateTime last;
    // Channels 1 to totalcamera; failed inquiries and impossible moments are skipped. Spans of
    // 10:00–12:00 and 09:30–11:00 give 09:30–12:00.
    for (int channel = 1; channel <= m_site.totalcamera; ++channel) {
        HIK_SPAN_INQUIRY inquiry{};
        inquiry.size = kHikInquirySize;
        HIK_SPAN_RESULT result{};
        if (NET_DVR_InquiryRecordTimeSpan(login, std::uint32_t(channel), &inquiry, &result) == 0)
            continue;
        const QDateTime begin = hikMoment(result.begin);
        const QDateTime end = hikMoment(result.end);
        if (!begin.isValid() || !end.isValid())
            continue;
        if (!first.isValid() || begin < first)
            first = begin;
        if (!last.isValid() || end > last)
            last = end;
    }
    // When no channel gives a span, the texts keep their values, but the signal is still emitted.
    if (first.isValid()) {
        std::lock_guard<std::mutex> lock(m_rangeLock);
        // The UTC-tagged moments are printed without conversion, so the recorder's own clock
        // fields are kept.
        rectStartDate = printDate(first.date().year(), first.date().month(), first.date().day());
        rectStartTime =
            printTime(first.time().hour(), first.time().minute(), first.time().second());
        rectEndDate = printDate(last.date().year(), last.date().month(), last.date().day());
        rectEndTime = printTime(last.time().hour(), last.time().minute(), last.time().second());
    }
    NET_DVR_Logout(login);
    NET_DVR_Cleanup();
    emit sigRecvRecordTime();
}

std::int32_t CDlgDownload::pelvarNotifyCallback(void* user, std::int32_t code, std::int64_t value)
{
    auto* dialog = static_cast<CDlgDownload*>(user);
    // The static entry point the library calls; user is the dialog pointer registered in
    // queryRecordRange.
    return dialog ? dialog->onPelvarNotify(code, value) : 0;
}

// On the library's thread of healthHandle; the signals are queued to the GUI thread.
std::int32_t CDlgDownload::onPelvarNotify(std::int32_t code, std::int64_t value)
{
    if (code == CB_PELVAR_CONNECT) {
        // A nonzero connect result closes the dialog; the signal is queued to the GUI thread.
        if (static_cast<std::int32_t>(value) != 0)
            emit signalError(tr(kQueryError), true);
    } else if (code == CB_PELVAR_HEALTH) {
        // For health notices, value carries the address of the health record.
        const auto* health =
            reinterpret_cast<const pelvar_health_t*>(static_cast<std::intptr_t>(value));
        if (!health)
            return 0;
        {
            // The record is only valid during this call: copy now.
            std::lock_guard<std::mutex> lock(m_rangeLock);
            const pelvar_time_t& f = health->first_recorded;
            const pelvar_time_t& l = health->last_recorded;
            rectStartDate = printDate(f.year, f.month, f.day);
            rectStartTime = printTime(f.hour, f.minute, f.second);
            rectEndDate = printDate(l.year, l.month, l.day);
            rectEndTime = printTime(l.hour, l.minute, l.second);
        }
        emit sigRecvRecordTime();
    }
    return 0;
}

void CDlgDownload::releaseQuery()
{
    // Abort and Close come first; while a handler runs, the client is moved to retired, leaving
    // rangeQuery empty, otherwise reset frees it now.
    if (rangeQuery) {
        rangeQuery->Abort();
        rangeQuery->Close();
        if (m_replyGuard->depth > 0)
            m_replyGuard->retired.push_back(std::move(rangeQuery));
        rangeQuery.reset();
    }
    if (healthHandle) {
        // Stopped before it is deleted, and the handle is nulled so a second call does nothing.
        pelvar_live_stop(healthHandle);
        pelvar_live_delete(healthHandle);
        healthHandle = nullptr;
    }
}

void CDlgDownload::slotRecvRecordTime()
{
    // The range has arrived, so the query is finished; releasing here also stops the pelvar
    // handle.
    releaseQuery();
    const std::vector<std::string> r = rangeTexts();
    // Only the recorded end presets the editors: an end of 12:00:00 gives a start of 11:50:00 and
    // an end of 11:55:00. An unreadable end leaves the editors unchanged.
    const QDateTime end = readMoment(r[2], r[3]);

    lbRectStartDate->setText(text(r[0]));
    lbRectStartTime->setText(text(r[1]));
    if (end.isValid()) {
        const QDateTime from = end.addSecs(-600);
        deStart->setDate(from.date());
        teStart->setTime(from.time());
    }
    lbRectEndDate->setText(text(r[2]));
    lbRectEndTime->setText(text(r[3]));
    if (end.isValid()) {
        const QDateTime to = end.addSecs(-300);
        deEnd->setDate(to.date());
        teEnd->setTime(to.time());
    }
}

// ---- form behaviour ----------------------------------------------------------------------------

void CDlgDownload::limitChannels()
{
    // Relies on the group's button order matching channel order: with totalcamera 4, only the
    // first four boxes are enabled.
    const QList<QAbstractButton*> boxes = btnChannelGroup->buttons();
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setEnabled(i + 1 <= m_site.totalcamera);
}

void CDlgDownload::slotSetCheckAllChState(int state)
{
    const QList<QAbstractButton*> boxes = btnChannelGroup->buttons();
    // The int state from the signal is cast back to Qt::CheckState; boxes beyond totalcamera are
    // never touched.
    for (int i = 0; i < boxes.size() && i < m_site.totalcamera; ++i)
        if (auto* box = qobject_cast<QCheckBox*>(boxes[i]))
            box->setCheckState(Qt::CheckState(state));
}

void CDlgDownload::slotChGroupClicked(QAbstractButton* button)
{
    // Other groups allow any set of channels.
    if (modelGroupOf(m_site) != 2 || !button)
        return;
    // A Hikvision download fetches one channel.
    for (QAbstractButton* box : btnChannelGroup->buttons())
        box->setChecked(false);
    button->setChecked(true);
}

void CDlgDownload::slotChangSplitState(int state)
{
    // A partially checked state also enables the size.
    cbSplitSize->setEnabled(state != Qt::Unchecked);
}

void CDlgDownload::applyTypeRule(const QString& type)
{
    // The chosen path must match the type, so any type change drops it and the user browses again.
    lePath->clear();
    targetPath.clear();
    // ZUX in any group, and AVI in group 4, cannot be split; otherwise the size follows cbSplit.
    if (type == QLatin1String("ZUX") ||
        (type == QLatin1String("AVI") && modelGroupOf(m_site) == 4)) {
        cbSplit->setEnabled(false);
        cbSplitSize->setEnabled(false);
    } else {
        cbSplit->setEnabled(true);
        cbSplitSize->setEnabled(cbSplit->isChecked());
    }
}

void CDlgDownload::slotTypeChanged(QString type)
{
    applyTypeRule(type);
}

void CDlgDownload::slotTypeChanged(int index)
{
    applyTypeRule(cbType->itemText(index));
}

void CDlgDownload::slotBrowsePath()
{
    const int group = modelGroupOf(m_site);
    const QString type = cbType->currentText();
    QFileDialog dialog(this, tr("Path"), QDir::homePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    connect(&dialog, &QFileDialog::filterSelected, this, &CDlgDownload::fileDialogFilterChanged);
    const QString mp4 = QStringLiteral("MP4 files (*.MP4)");
    const QString exe = QStringLiteral("EXE files (*.EXE)");
    const QString qof = QStringLiteral("QOF files (*.QOF)");
    // Group 1 ZUX and group 4 AVI write into a folder; every other case picks a file, filtered by
    // group.
    const bool folders = (group == 1 && type == QLatin1String("ZUX")) ||
                         (group == 4 && type == QLatin1String("AVI"));
    if (folders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(QFileDialog::AnyFile);
        if (group == 1 || group == 2) {
            dialog.setNameFilter(mp4);
        } else if (group == 4) {
            dialog.setNameFilter(exe);
        } else {
            dialog.setNameFilters({qof, exe});
            if (type == QLatin1String("QOF"))
                dialog.selectNameFilter(qof);
            else if (type == QLatin1String("EXE"))
                dialog.selectNameFilter(exe);
        }
    }

    QString path;
    // When set, m_pathChooser takes the configured dialog instead of exec and writes the path; it
    // returns false to cancel.
    const bool chosen = m_pathChooser ? m_pathChooser(dialog, &path) : [&] {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        path = dialog.selectedFiles().first();
        return true;
    }();
    if (!chosen || path.isEmpty())
        return;

    // For group 1 ZUX, the chosen folder itself must pass checkWriteAccess.
    const bool folderOk = !(group == 1 && type == QLatin1String("ZUX")) || writable(path);
    // A file written under the chosen name must also be one this process can write: an
    // existing folder or read-only file of that name is not, though its folder takes new files.
    // (Pinetron MP4 files are named after the channel, beside the chosen name.)
    const bool ownName = !folders && !(group == 1 && type == QLatin1String("MP4"));
    const bool fileOk = !ownName || fileWritable(path);
    // The parent folder is the text before the last '/': "/home/u/rec.qof" gives "/home/u". A path
    // with no '/' gives left(-1), which is the whole path.
    if (!folderOk || !fileOk || !writable(path.left(path.lastIndexOf(QLatin1Char('/'))))) {
        showMessageBox(1, tr("Info"), tr("Cannot write files in this folder"));
        return;
    }

    int index = -1;
    // The indexes match the constructor's item order: ".MP4" is item 1 in group 1 but item 0 in
    // group 2.
    if (endsWithNoCase(path, ".QOF") || endsWithNoCase(path, ".ZUX"))
        index = 0;
    else if (endsWithNoCase(path, ".MP4"))
        index = group == 2 ? 0 : 1;
    else if (endsWithNoCase(path, ".EXE"))
        index = group == 4 ? 0 : 1;
    // The type follows the chosen ending; the choice itself stays.
    if (index >= 0)
        cbType->setCurrentIndex(index);
    // Set after setCurrentIndex, because the type change runs applyTypeRule, which clears both the
    // path and targetPath.
    targetPath = path;
    lePath->setText(path);
}

void CDlgDownload::fileDialogFilterChanged(QString filter)
{
    // The sender is the file dialog connected in slotBrowsePath.
    auto* dialog = qobject_cast<QFileDialog*>(sender());
    if (!dialog)
        return;
    static const struct
    {
        const char* filter;
        const char* suffix;
    } kSuffixes[] = {{"QOF files (*.qof)", "qof"},
                     {"zux files (*.zux)", "zux"},
                     {"MP4 files (*.mp4)", "mp4"},
                     {"exe files (*.exe)", "exe"}};
    // Matching ignores case, so "MP4 files (*.MP4)" selects the "mp4" entry; the default suffix is
    // added to a name typed without one.
    for (const auto& s : kSuffixes)
        if (filter.compare(QLatin1String(s.filter), Qt::CaseInsensitive) == 0)
            dialog->setDefaultSuffix(QLatin1String(s.suffix));
}

// ---- starting, following and stopping ----------------------------------------------------------

bool CDlgDownload::startDownload()
{
    // Box i sets bit i, so only the first 32 boxes fit: boxes 0 and 2 checked give 5.
    std::uint32_t mask = 0;
    const QList<QAbstractButton*> boxes = btnChannelGroup->buttons();
    for (int i = 0; i < boxes.size() && i < 32; ++i)
        if (boxes[i]->isChecked())
            mask |= 1u << i;
    if (mask == 0) {
        showMessageBox(1, tr("Error"), tr("Select channels."));
        return false;
    }
    if (targetPath.isEmpty()) {
        showMessageBox(1, tr("Error"), tr("Select a target folder or file."));
        return false;
    }
    // Local moments from the editors: the span must be at least one second (equal start and end
    // fail) and lie inside the recorded range.
    const QDateTime start(deStart->date(), teStart->time());
    const QDateTime end(deEnd->date(), teEnd->time());
    const std::vector<std::string> r = rangeTexts();
    const QDateTime recordedStart = readMoment(r[0], r[1]);
    const QDateTime recordedEnd = readMoment(r[2], r[3]);
    // An unreadable range text limits nothing.
    if (start.secsTo(end) < 1 || (recordedStart.isValid() && recordedStart > start) ||
        (recordedEnd.isValid() && end > recordedEnd)) {
        showMessageBox(1, tr("Error"), tr("Invalid Start and End."));
        return false;
    }

    DOWNLOADPARAM p;
    p.siteId = m_siteId;
    p.fromDate = packDate(deStart->date());
    p.fromTime = packTime(teStart->time());
    p.toDate = packDate(deEnd->date());
    p.toTime = packTime(teEnd->time());
    p.channelMask = static_cast<std::int32_t>(mask);
    p.targetPath = targetPath;
    const bool split = cbSplit->isChecked();
    const std::int64_t chosenSize = recordrange::splitSizeBytes(cbSplitSize->currentIndex());
    // Group 1 never passes a split size of 0; the file type set here is only a default for the
    // ending check below.
    if (modelGroupOf(m_site) == 1) {
        p.splitSize = split ? chosenSize : kPinetronNoSplit;
        p.fileType = DOWNLOADPARAM::FILETYPE_QOF_ZUX;
    } else {
        p.splitSize = split ? chosenSize : 0;
        p.fileType = modelGroupOf(m_site) == 4 && cbType->currentText() == QLatin1String("AVI")
                         ? DOWNLOADPARAM::FILETYPE_AVI
                         : DOWNLOADPARAM::FILETYPE_QOF_ZUX;
    }
    p.splitFile = split;
    // The target's ending decides the final type; a folder target keeps the type chosen above, so
    // group 4 AVI stays FILETYPE_AVI.
    if (endsWithNoCase(targetPath, ".QOF") || endsWithNoCase(targetPath, ".ZUX"))
        p.fileType = DOWNLOADPARAM::FILETYPE_QOF_ZUX;
    else if (endsWithNoCase(targetPath, ".MP4"))
        p.fileType = DOWNLOADPARAM::FILETYPE_MP4;
    else if (endsWithNoCase(targetPath, ".EXE"))
        p.fileType = DOWNLOADPARAM::FILETYPE_EXE;
    if (m_engineStart)
        m_engineStart(&p);
    return true;
}

void CDlgDownload::accept()
{
    // OK toggles between Start and Stop and never closes the dialog; a failed check leaves the
    // dialog open and not downloading.
    if (!isDownloading) {
        if (startDownload()) {
            isDownloading = true;
            okButton->setText(tr("Stop"));
            pbProcess->show();
        }
        return;
    }
    isDownloading = false;
    okButton->setText(tr("Start"));
    pbProcess->hide();
    m_engine.stop();
}

void CDlgDownload::reject()
{
    // The engine is stopped before the dialog closes.
    m_engine.stop();
    QDialog::reject();
}

void CDlgDownload::slotCurrentPos(int pos)
{
    pbProcess->setValue(pos);
}

void CDlgDownload::slotCurrentState(int state)
{
    // Only the download under way can complete: not one that was stopped or that failed.
    if (state != 1 || !isDownloading)
        return;
    isDownloading = false;
    m_engine.stop();
    okButton->setText(tr("Start"));
    // The bar stays visible at 100 until the next start or stop.
    pbProcess->setValue(100);
    showMessageBox(1, tr("Info."), tr("Download completed."));
}

void CDlgDownload::slotRecvError(QString msg, bool isClose)
{
    // The error ends the download before its message shows: the message box runs its own
    // event loop, and nothing of the download (a completion, another error) may follow it.
    if (isClose || isDownloading)
        m_engine.stop();
    if (isDownloading) {
        isDownloading = false;
        okButton->setText(tr("Start"));
    }
    showMessageBox(1, tr("Error"), msg);
    // Calls the base reject, since the engine is already stopped.
    if (isClose)
        QDialog::reject();
}

// ---- dragging ----------------------------------------------------------------------------------

void CDlgDownload::mousePressEvent(QMouseEvent* e)
{
    // Press, move and release are forwarded to m_drag together with the dialog.
    m_drag.press(this, e);
}

void CDlgDownload::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
}

void CDlgDownload::mouseReleaseEvent(QMouseEvent*)
{
    m_drag.release();
}
