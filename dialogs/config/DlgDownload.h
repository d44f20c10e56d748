#pragma once

#include "app/DragMover.h"
#include "app/storage/DBRecords.h"
#include "dialogs/config/Download.h"
#include "ui_DlgDownload.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IHTTPSOCKET;
class QAbstractButton;
class QFileDialog;

// Downloads recordings of one site: asks the recorder for its recorded range, proposes the last
// ten minutes of it, checks the operator's channels, window and target, and hands the request to
// its download engine, whose progress, end and errors it shows. One button starts and stops;
// the dialog stays open across downloads until it is cancelled. Frameless, moved by dragging.
class CDlgDownload : public QDialog, public Ui_DlgDownload
{
    Q_OBJECT
public:
    CDlgDownload(int siteId, QWidget* parent, Qt::WindowFlags flags);
    ~CDlgDownload() override;

    // Seams for tests, set before the action they affect.
    // What a start hands the request to (default: the engine's start).
    using EngineStart = std::function<void(DOWNLOADPARAM*)>;
    void setEngineStart(EngineStart start) { m_engineStart = std::move(start); }
    // Runs the configured file chooser; true with the chosen path when the operator accepted.
    // The default runs the dialog modally.
    using PathChooser = std::function<bool(QFileDialog& dialog, QString* path)>;
    void setPathChooser(PathChooser chooser) { m_pathChooser = std::move(chooser); }
    CDownload& engine() { return m_engine; }
    const SITE_DB_ITEM& site() const { return m_site; }
    bool downloading() const { return isDownloading; }
    QString target() const { return targetPath; }
    // The four range texts, read under the range lock.
    std::vector<std::string> rangeTexts();

    // Fills the request and hands it to the engine; false (after the message) when a check fails.
    bool startDownload();
    void queryRecordRange(int modelGroup);

    // The device access library's notify callback of the range query; user is the dialog.
    static std::int32_t pelvarNotifyCallback(void* user, std::int32_t code, std::int64_t value);

signals:
    void sigRecvRecordTime();
    void signalHarloConnected(QString grant);
    void signalError(QString msg, bool isClose);

public slots:
    void slotRecvRecordTime();
    void slotChangSplitState(int state);
    void slotCurrentState(int state);
    void slotCurrentPos(int pos);
    void slotSetCheckAllChState(int state);
    void slotBrowsePath();
    void fileDialogFilterChanged(QString filter);
    void slotRecvError(QString msg, bool isClose);
    void slotHarloConnected(QString grant);
    void slotTypeChanged(QString text);
    void slotTypeChanged(int index);
    void slotChGroupClicked(QAbstractButton* button);
    void accept() override;
    void reject() override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    struct ReplyGuard;
    using Handler = void (CDlgDownload::*)(std::vector<std::string>*, int);

    void responseLogin(std::vector<std::string>* lines, int code);
    void responseStatus(std::vector<std::string>* lines, int code);
    void responseDiskInfo(std::vector<std::string>* lines, int code);
    std::int32_t onPelvarNotify(std::int32_t code, std::int64_t value);
    // Starts a GET on a new client of the mode; its reply goes to handler.
    void requestRange(int mode, const std::string& path, const std::string& user,
                      const std::string& password, Handler handler);
    void queryHikvision();
    void releaseQuery();
    void failQuery();
    void limitChannels();
    void applyTypeRule(const QString& type);
    void setTypeKeepingPath(int index);

    // Declared first so that it is destroyed last: the destructor has stopped it by then.
    CDownload m_engine;
    QString targetPath;
    SITE_DB_ITEM m_site;
    int m_siteId;
    bool isDownloading = false;

    // The range query. The HTTP client lives on the GUI thread; a release from inside its own
    // reply handler leaves the freeing to the guard, after the handler has returned.
    std::unique_ptr<IHTTPSOCKET> rangeQuery;
    std::shared_ptr<ReplyGuard> m_replyGuard;
    void* healthHandle = nullptr; // GUI thread creates and releases; the library calls back
    bool m_hikLoginFailed = false;

    // The recorded range. Written by the reply handlers (GUI thread) and by the library's notify
    // thread, read by slotRecvRecordTime and startDownload; all under m_rangeLock, which is never
    // held while a signal is emitted.
    std::mutex m_rangeLock;
    std::string rectStartDate;
    std::string rectStartTime;
    std::string rectEndDate;
    std::string rectEndTime;

    CDragMover m_drag;
    EngineStart m_engineStart;
    PathChooser m_pathChooser;
};
