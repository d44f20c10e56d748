/*
 * Sets up and runs the main window. Settings, folders, the password key and the database are
 * prepared first, then the group list, the display tabs, the actions and the timers. The group
 * list owns the site records that the site tree's items, the favorite tree and the status pollers
 * all point into. Each reload therefore stops the pollers, clears the trees, re-reads the list and
 * refills the trees before monitoring starts again. A start-up timer finishes the start (event
 * receiver, status pollers, wait box) after a delay, and closing stops the workers before the
 * settings are saved.
 */
#include "mainwindow/Kelvo.h"

#include "app/AppLimits.h"
#include "app/AppPaths.h"
#include "app/Configuration.h"
#include "app/MessageBox.h"
#include "app/PrivateFiles.h"
#include "app/SecretProtector.h"
#include "app/Version.h"
#include "app/storage/DBManager.h"
#include "mainwindow/KelvoLimits.h"
#include "mainwindow/LiveEventModel.h"
#include "media/IScreenManager.h"
#include "media/VCodec.h"
#include "sitetree/SiteTree.h"
#include "videowall/DisplayFrame.h"

#include <pelvar.h>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QIntValidator>
#include <QSettings>
#include <QTabBar>
#include <QTime>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

// errno is copied first, so nothing called below can change the code being described. A null or
// blank description falls back to "Unknown Error N", with the code printed as unsigned.
QString lastErrorText()
{
    const int code = errno;
    // The description alone: glibc's strerror makes up "Unknown error N" for codes it lacks.
    const char* text = strerrordesc_np(code);
    if (text) {
        const QString trimmed = QString::fromLocal8Bit(text).trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return QStringLiteral("Unknown Error %1").arg(unsigned(code));
}

// The parent argument is not used: the window is always top level.
Kelvo::Kelvo(QWidget*)
    : QMainWindow(nullptr), alarmSound(makeAlarmSound(QStringLiteral(":/Kelvo/wav/alarm.wav")))
{
    ui.setupUi(this);
    // Settings come first because they name the current user. createFolders makes that user's
    // folder, and the user-name check gates openDatabase.
    loadSettings();
    createFolders();
    // Made (or repaired) now, so a damaged key is told at start-up rather than at the first save.
    if (!SecretProtector::prepareKey())
        qCritical("The key for stored passwords cannot be had: %s",
                  qPrintable(SecretProtector::keyFile()));
    openDatabase();

    // The combo has no parent yet. It must exist before createActionsAndConnections connects its
    // activated signal, and the destructor deletes it only if nothing has taken it as a child.
    screenModeCombo = new QComboBox;
    currentFrame = nullptr;
    dialogOpen = false;

    // A first start has no group: every site needs one to live in.
    readGroupList();
    // Only an empty list from an open database gets the default group; insertGroup is given seq -1
    // and parent id 0. A failed insert is logged and the start goes on.
    if (groupList.isEmpty() && g_DBManager.isOpen()) {
        GROUP_DB_ITEM group;
        copyDBText(group.name, QStringLiteral("My Sites"));
        group.parent_group_id = 0;
        group.seq = -1;
        if (g_DBManager.insertGroup(&group) < 0)
            qCritical("The first group could not be stored");
    }
    fillSiteNameFilters();
    // Read again so that the list holds the group just stored.
    readGroupList();
    readFavoriteList();

    setWindowTitle(Kelvo::tr("Quorvi Zux2"));
    setUnifiedTitleAndToolBarOnMac(true);

    ffmpegUtility = std::make_unique<CFFmpegUtility>();
    ffmpegUtility->Init(0);

    // createDisplayTabs sets currentFrame, which setupControlPanel reads further down.
    createScreenModeCombo();
    createDisplayTabs();
    attachLiveTables();
    setTableHeaderModes();
    createActionsAndConnections();
    connectContextMenus();

    // The site tree is filled from the group list read above, so its items point into those
    // records.
    fillSiteList();
    ui.favoriteListWidget->setColumnCount(1);
    fillFavoriteTree(&g_DBManager, ui.favoriteListWidget, favoriteList);

    ui.tbDeviceList->setCurrentWidget(ui.pageSite);

    const QDate today = QDate::currentDate();
    ui.dePcDate->setDate(today);
    ui.dePbEvtDate->setDate(today);
    ui.dePbEvtTimeT->setTime(QTime(1, 0, 0));
    ui.tePcTime->setTime(QTime::currentTime());
    ui.cwTtCalendar->setSelectedDate(today);
    // The play position's text is shown whole, frame and padding of the style included.
    ui.leTimetableCurrentTs->setMinimumWidth(
        QFontMetrics(ui.leTimetableCurrentTs->font())
            .horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) +
        kelvolimits::kTextFieldSpare);

    // setTableHeaderModes runs again once the status panel is built, because its stretch of column
    // 6 only applies when the status table has more than six columns.
    buildStatusPanel();
    setTableHeaderModes();

    floatingCount = 0;
    ui.favoriteListWidget->treeMode = KelvoTreeWidget::kModeFavorites;

    // The first site is selected, and also the first favorite when the favorite tree has any.
    SiteTree::selectFirstSite(ui.siteListWidget);
    if (ui.favoriteListWidget->topLevelItemCount() > 0)
        ui.favoriteListWidget->setCurrentItem(ui.favoriteListWidget->topLevelItem(0));

    resetCalendarFormats();

    // The start-up timer fires slotStartTimer, which stops it, so the rest of the start runs once
    // after the delay; that slot also moves and then closes the wait box shown below.
    startUpTimer.start(kelvolimits::kStartUpDelay);
    oneSecTimer.start(kelvolimits::kOneSecond);
    oneMinTimer.start(kelvolimits::kOneMinute);

    waitBox = new CTimeoutMsg(Kelvo::tr("Please, Wait..."), CTimeoutMsg::kMessageOnly, this);
    waitBox->setProgress(0);
    waitBox->show();

    armPeriodicTimers();

    ui.tbPTZEnable->setCheckable(true);
    // Checked while the scan, tour or pattern they started runs.
    for (QAbstractButton* button : {ui.tbScan, ui.tbTour, ui.tbPattern})
        button->setCheckable(true);
    updatePTZPanel();

    // If createDisplayTabs caught an exception before setting currentFrame, the control panel is
    // set up for mode 0.
    setupControlPanel(currentFrame ? currentFrame->getMode() : 0);

    setFocusPolicy(Qt::StrongFocus);
    ui.tbControl->setCurrentIndex(0);
    ui.tabBottom->setCurrentIndex(0);

    applyStyleSheets();
    eventRowNumber = 0;
    systemRowNumber = 0;
    emapDialog.reset();

    updateWindowState(true);
    resetConnectableStatus();

    pelvar_init();

    connect(this, SIGNAL(signalHideMessage()), this, SLOT(slotHideMessage()));

    installTitleBar();

    // All banner lines are 83 characters wide: 29, plus 17 for "    ZUX2 START   ", plus 37.
    qDebug("%s", QByteArray(83, '=').constData());
    qDebug("%s    ZUX2 START   %s", QByteArray(29, '=').constData(),
           QByteArray(37, '=').constData());
    qDebug("%s", QByteArray(83, '=').constData());
    qDebug("ZUX2 %s started", AppVersion::kText);
    qDebug("User: %s", qPrintable(g_Configuration.currentUserName()));
    // Deferred to the event loop, so the warning boxes, and the close() that a database failure
    // leads to, come after the constructor has finished.
    QTimer::singleShot(0, this, &Kelvo::reportStartupProblems);
}

Kelvo::~Kelvo()
{
    // The frames die with the tab widget after this body: nothing of theirs may reach a slot of
    // a window that is half gone.
    for (CDisplayFrame* frame : qAsConst(frameList))
        disconnect(frame, nullptr, this, nullptr);
    // The pollers point into the site records freed below.
    deviceStatusThread.requestStop();
    // wait() must return before destroy() and before the lists are freed, so that no poller is
    // still running over them.
    deviceStatusThread.wait();
    deviceStatusThread.destroy();
    event.stop();
    ffmpegUtility.reset();
    freeGroupList();
    freeFavoriteList();
    emapDialog.reset();
    qDeleteAll(liveEventList);
    liveEventList.clear();
    qDeleteAll(systemRows);
    systemRows.clear();
    // The combo is deleted here only while it has no parent; once it sits in a widget, that parent
    // deletes it.
    if (screenModeCombo && !screenModeCombo->parent())
        delete screenModeCombo;
}

void Kelvo::loadSettings()
{
    // Accounts are read first, because they give the current user name that the rest of loading
    // depends on.
    QSettings accounts(AppPaths::accountFile(), QSettings::IniFormat);
    g_Configuration.loadAccounts(accounts);

    const QString name = g_Configuration.currentUserName();
    const QString problem = AppPaths::checkUserName(name);
    // m_userFolderOk also gates openDatabase and the user part of saveSettings, so a rejected name
    // never gets a settings file or database path built from it.
    m_userFolderOk = problem.isEmpty();
    if (!m_userFolderOk) {
        // Such a name never passes the login; a hand-edited store could still hold one.
        qCritical("The current user's settings are not used: %s", qPrintable(problem));
    } else {
        QSettings settings(AppPaths::userSettingsFile(name), QSettings::IniFormat);
        g_Configuration.loadUserSettings(settings);
    }
    // The bottom tabs depend on the refresh flags and rights just loaded.
    updateBottomTabs();
}

void Kelvo::saveSettings()
{
    if (m_userFolderOk) {
        // The user folder is made before the settings file inside it is written. The accounts are
        // saved even when the user's own settings are skipped.
        PrivateFiles::makeUserFolder(g_Configuration.currentUserName());
        QSettings settings(AppPaths::userSettingsFile(g_Configuration.currentUserName()),
                           QSettings::IniFormat);
        g_Configuration.saveUserSettings(settings);
    }
    PrivateFiles::makeAccountStore(AppPaths::accountFile());
    QSettings accounts(AppPaths::accountFile(), QSettings::IniFormat);
    g_Configuration.saveAccounts(accounts);
    updateBottomTabs();
}

void Kelvo::updateBottomTabs()
{
    // A user slot outside 0 to kUserSlots - 1 means no rights, so every tab in the table below is
    // switched off.
    const int slot = g_Configuration.currentUser;
    const int rights =
        slot >= 0 && slot < AppLimits::kUserSlots ? g_Configuration.userRights[slot] : 0;
    const struct
    {
        QWidget* page;
        bool refresh;
        int right;
    } rules[] = {
        {ui.tabStatus, g_Configuration.refreshStatus, kelvolimits::kRightStatusView},
        {ui.tabSystem, g_Configuration.refreshSystem, kelvolimits::kRightSystemView},
        {ui.tabEvent, g_Configuration.refreshLiveEvent, kelvolimits::kRightEventView},
    };
    QTabWidget* tabs = ui.tabBottom;
    for (const auto& rule : rules) {
        const int index = tabs->indexOf(rule.page);
        if (index < 0)
            continue;
        // A tab is on only when both its refresh option and its right bit are set; for example,
        // refreshStatus true without the kRightStatusView bit leaves Status off.
        const bool enabled = rule.refresh && (rights & rule.right);
        // The current tab is moved away before it is disabled; the fallbacks below cover the case
        // where System is off too.
        if (!enabled && tabs->currentIndex() == index)
            tabs->setCurrentWidget(ui.tabSystem);
        tabs->setTabEnabled(index, enabled);
    }
    // The System page may be off as well: the Playback Event page, unless the mode has switched
    // it off too, then the first page that is on.
    if (tabs->isTabEnabled(tabs->currentIndex()))
        return;
    if (tabs->isTabEnabled(tabs->indexOf(ui.tabPlaybackEvent))) {
        tabs->setCurrentWidget(ui.tabPlaybackEvent);
        return;
    }
    // If no page at all is on, the current index stays where it was.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->isTabEnabled(i)) {
            tabs->setCurrentIndex(i);
            return;
        }
}

void Kelvo::createFolders()
{
    // The data folder and the user's folder hold the secrets: for the owner alone.
    PrivateFiles::makeUserFolder(g_Configuration.currentUserName(), &m_folderErrors);
    QStringList folders;
    folders << AppPaths::dumpFolder() << AppPaths::emapFolder() << AppPaths::logFolder();
    for (const QString& folder : qAsConst(folders)) {
        // errno is cleared first, so a failure that sets no errno gets the generic text rather
        // than an old code from an earlier call.
        errno = 0;
        if (QDir().mkpath(folder))
            continue;
        const QString why = errno ? lastErrorText() : tr("it could not be made");
        qCritical("The folder %s could not be made: %s", qPrintable(folder), qPrintable(why));
        // The failures are collected for reportStartupProblems, which shows them once the event
        // loop runs.
        m_folderErrors << folder + ": " + why;
    }
}

void Kelvo::openDatabase()
{
    // With a rejected user name the database stays closed and no error is recorded, so
    // reportStartupProblems does not close the window; the group and favorite lists then stay
    // empty.
    if (!m_userFolderOk)
        return;
    const QByteArray path = getDatabasePath(QDir::homePath(), g_Configuration.currentUserName());
    g_DBManager.open(path.constData());
    if (!g_DBManager.isOpen()) {
        // The reason is kept for reportStartupProblems, which shows it and then closes the window.
        m_databaseError = g_DBManager.openError();
        qCritical("The database could not be opened: %s", qPrintable(m_databaseError));
    }
}

void Kelvo::readGroupList()
{
    // The old records are freed first, so every read replaces the list; tree items pointing at
    // them have to be cleared before this runs.
    freeGroupList();
    if (!g_DBManager.isOpen())
        return;
    g_DBManager.selectGroups(groupList);
}

void Kelvo::readFavoriteList()
{
    freeFavoriteList();
    if (!g_DBManager.isOpen())
        return;
    g_DBManager.selectFavorites(favoriteList);
}

void Kelvo::freeGroupList()
{
    CDBManager::deleteGroupList(groupList);
}

void Kelvo::freeFavoriteList()
{
    CDBManager::deleteFavoriteList(favoriteList);
}

void Kelvo::fillSiteList()
{
    ui.siteListWidget->clear();
    ui.siteListWidget->setColumnCount(1);
    fillSiteTree(ui.siteListWidget, 0, nullptr, groupList, true, false);
}

void Kelvo::reportStartupProblems()
{
    // The notices come in a fixed order: the key notice, then the folder failures, and last the
    // database failure, which is the only one that closes the window.
    const QString notice = SecretProtector::takeNotice();
    if (!notice.isEmpty())
        showMessageBox(1, tr("Warning"), notice);
    if (!m_folderErrors.isEmpty())
        showMessageBox(1, tr("Warning"),
                       tr("These folders could not be made:\n%1").arg(m_folderErrors.join('\n')));
    if (m_databaseError.isEmpty())
        return;
    // Sites, favorites and events all live in the database: nothing could be kept without it.
    showMessageBox(1, tr("Error"),
                   tr("The database could not be opened:\n%1\n\nThe program will close.")
                       .arg(m_databaseError));
    close();
}

CDisplayFrame* Kelvo::createDisplayFrame(int mode)
{
    // Without a render-thread factory the frame is given nullptr in its place.
    auto* frame = new CDisplayFrame(&g_Configuration, nullptr, Qt::WindowFlags(),
                                    renderThreadFactory ? renderThreadFactory() : nullptr);
    installShortcuts(frame);
    frame->setMode(mode);
    // A zero-margin, zero-spacing vertical layout lets the frame's contents fill it.
    auto* layout = new QVBoxLayout(frame);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    frame->initRender(g_Configuration.screenStart, g_Configuration.screenFocus,
                      g_Configuration.screenMode, g_Configuration.layout, 0);
    frame->setCalendarWidget(ui.cwTtCalendar);
    // The aspect mode is only set on a frame that has a screen manager.
    if (frame->screenManager())
        frame->setAspectMode(g_Configuration.aspectMode);
    frameList.append(frame);
    // Every frame, the new one included, gets the current statistics setting again.
    for (CDisplayFrame* f : qAsConst(frameList))
        f->setShowStatistics(g_Configuration.showBps);
    return frame;
}

void Kelvo::createDisplayTabs()
{
    // An exception anywhere below is logged and the rest of the tab set-up is skipped, which can
    // leave currentFrame null.
    try {
        ui.twDisplay->setTabsClosable(true);

        CDisplayFrame* live = createDisplayFrame(kelvolimits::kLiveMode);
        live->setContextMenuPolicy(Qt::CustomContextMenu);
        ui.twDisplay->insertTab(0, live, Kelvo::tr("Live"));
        // Only one frame is active at a time, so the previous one is switched off first.
        if (currentFrame)
            currentFrame->setActive(false);
        currentFrame = live;
        currentFrame->setActive(true);
        connect(live, SIGNAL(customContextMenuRequested(QPoint)), this,
                SLOT(slotDisplayContextMenu(QPoint)));
        connectFrameSignals(live);

        CDisplayFrame* playback = createDisplayFrame(kelvolimits::kPlaybackMode);
        playback->setContextMenuPolicy(Qt::CustomContextMenu);
        // A site dropped on the playback wall plays its recordings: a chosen command.
        playback->setDropGuard([this] { return permitted(CConfiguration::RightPlayback); });
        ui.twDisplay->insertTab(1, playback, Kelvo::tr("Playback"));
        connectFrameSignals(playback);
        connect(playback, SIGNAL(customContextMenuRequested(QPoint)), this,
                SLOT(slotDisplayContextMenu(QPoint)));

        // The live page is made current before the tab signals are connected below, so
        // slotActivateTab does not run during set-up.
        ui.twDisplay->setCurrentIndex(0);
        // Live, playback and the add tab stay: their close buttons take no room.
        for (int i = 0; i < 3 && i < ui.twDisplay->count(); ++i)
            if (QWidget* button = ui.twDisplay->tabBar()->tabButton(i, QTabBar::RightSide))
                button->resize(0, 0);

        connect(ui.twDisplay, SIGNAL(currentChanged(int)), this, SLOT(slotActivateTab(int)));
        connect(ui.twDisplay, SIGNAL(tabCloseRequested(int)), this, SLOT(slotCloseTab(int)));
    } catch (const std::exception& e) {
        qCritical("The display tabs could not be made: %s", e.what());
    }
}

void Kelvo::connectFrameSignals(CDisplayFrame* frame)
{
    // Every frame is given the window's one date edit, time edit and PTZ speed combo.
    frame->setDateEdit(ui.dePcDate);
    frame->setTimeEdit(ui.tePcTime);
    frame->setPTZSpeedCombo(ui.cbPTZSpeed);
    connect(frame, SIGNAL(displayFocused(CDisplayFrame*)), this,
            SLOT(slotFocusedDisplay(CDisplayFrame*)));
    connect(frame, SIGNAL(signalFocusChanged(CDisplayFrame*, int, int)), this,
            SLOT(slotFocusChanged(CDisplayFrame*, int, int)));
    connect(frame, SIGNAL(signalsNetworkError(int, int, QString, CDisplayFrame*, qlonglong)), this,
            SLOT(slotReceiveNetworkError(int, int, QString, CDisplayFrame*, qlonglong)));
    connect(frame, SIGNAL(signalsErrorMsgBox(int, int, QString)), this,
            SLOT(slotReceiveErrorMsgBox(int, int, QString)));
    // A frame that is destroyed reports through slotCloseDisplay.
    connect(frame, SIGNAL(destroyed(QObject*)), this, SLOT(slotCloseDisplay(QObject*)));
    connect(frame, SIGNAL(showHideLeftView()), this, SLOT(slotShowHideLeftView()));
    connect(frame, SIGNAL(signalFullScreenCancel(CDisplayFrame*)), this,
            SLOT(slotFullScreenCancel(CDisplayFrame*)));
    connect(frame, SIGNAL(showHideBottomView()), this, SLOT(slotShowHideBottomView()));
    connect(frame, SIGNAL(signalsReceiveTimetable()), this, SLOT(slotRecvTimetable()));
    connect(frame, SIGNAL(signalsReceiveCalendar()), this, SLOT(slotRecvCalendar()));
    connect(frame, SIGNAL(signalChangeScreenMode()), this, SLOT(slotChangeScreenMode()));
    connect(frame, SIGNAL(signalChangeConnectedState(int, bool)), this,
            SLOT(slotChangeConnctedState(int, bool)));
    connect(frame, SIGNAL(signalTryConnect()), this, SLOT(slotTryConnect()));
}

void Kelvo::setTableHeaderModes()
{
    ui.twPbEvent->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (QTableView* table : {ui.twSystem, ui.twEvent})
        LiveEvents::CLiveEventModel::setColumnModes(table);
    // Column 6 is only stretched when the status table has that column.
    if (ui.twStatus->columnCount() > 6)
        ui.twStatus->horizontalHeader()->setSectionResizeMode(6, QHeaderView::Stretch);
}

void Kelvo::applyStyleSheets()
{
    // The two scroll buttons of the log pages get no visible border or background.
    const QString flat = QStringLiteral("border: 1px solid transparent;background: transparent;");
    ui.btnEvtScrollFix->setStyleSheet(flat);
    ui.btnSysScrollFix->setStyleSheet(flat);
    const QString firstSection = QStringLiteral(
        "QHeaderView::section:horizontal:first{border-style: solid;border-left-width: "
        "1px;border-left-color: #141414;}");
    ui.twSystem->setStyleSheet(firstSection);
    ui.twEvent->setStyleSheet(firstSection);
    ui.siteListWidget->setStyleSheet(QStringLiteral(
        "KelvoTreeWidget:disabled{color: rgb(80, 80, 80); background-color: rgb(30,30,30);}"));
}

void Kelvo::setLogTableHeaders()
{
    const QFont font(QStringLiteral("Arial"), 9);
    // Column 0 has an empty header. The event table's fifth header is "Event", while the system
    // table's is "System".
    const char* const texts[] = {"", "Site Name", "MAC Address", "Date / Time", "Event"};
    for (QTableView* table : {ui.twEvent, ui.twSystem}) {
        QStringList headers;
        for (int column = 0; column < 5; ++column) {
            // The last column names what the table lists.
            const char* text = column == 4 && table == ui.twSystem ? "System" : texts[column];
            // Headers are translated in the "KelvoClass" context; a table without a
            // CLiveEventModel keeps the headers it has.
            headers << QCoreApplication::translate("KelvoClass", text);
        }
        if (LiveEvents::CLiveEventModel* model = LiveEvents::CLiveEventModel::of(table))
            model->setHeaders(headers, font);
    }
}

void Kelvo::resetConnectableStatus()
{
    // Covers every site of every group in the list as it stands, so it reflects the last
    // readGroupList.
    for (GROUP_DB_ITEM* group : qAsConst(groupList))
        for (SITE_DB_ITEM* site : qAsConst(group->sites))
            slotCheckSiteConnectableStatus(site->id, false);
}

void Kelvo::setWaitProgress(int value)
{
    qDebug("Wait box progress %d", value);
    // After slotHideMessage, waitBox is null and only the log line remains.
    if (waitBox)
        waitBox->setProgress(value);
}

void Kelvo::slotStartTimer()
{
    setWaitProgress(20);
    // The four log filters are enabled only now, once the start-up delay has passed.
    for (QWidget* filter :
         {static_cast<QWidget*>(ui.cbSysSiteName), static_cast<QWidget*>(ui.cbSysCategory),
          static_cast<QWidget*>(ui.cbEvtSiteName), static_cast<QWidget*>(ui.cbEvtCategory)})
        filter->setEnabled(true);

    setWaitProgress(50);
    if (g_Configuration.autoConnection)
        slotGotoLive();

    // Stopped here so the start-up work runs only once.
    startUpTimer.stop();

    setWaitProgress(80);
    // The event receiver starts only after the start-up delay, using the loaded configuration.
    event.start(&g_Configuration);

    setWaitProgress(90);
    // The pollers get pointers from the current group list, so the list has to stay alive until
    // they are stopped.
    deviceStatusThread.setSiteList(QList<GROUP_DB_ITEM*>::fromVector(groupList), this);

    setWaitProgress(100);
    deviceStatusThread.start(&g_Configuration, QThread::InheritPriority);

    // Closes the wait box through slotHideMessage.
    emit signalHideMessage();
}

void Kelvo::slotOneSecTimer()
{
    if (!currentFrame)
        return;
    followPlayTime();
    updateRelayButtons();
    const int siteId = currentFrame->getFocusedSiteId();
    // A site id of 0 or below means no site is focused, and the audio step is skipped.
    if (siteId <= 0)
        return;
    // The site is looked up again each second, so a site that has been removed is simply not
    // found.
    if (const SITE_DB_ITEM* site = SiteTree::findSite(groupList, siteId))
        currentFrame->setAudioChannel(site->id, site->audioChannel);
}

void Kelvo::stopMonitoring()
{
    event.stop();
    qDebug("Closing: event receiver stopped");
    // The thread is asked to end, then joined, and only then torn down; this order keeps destroy()
    // from running under a live thread.
    deviceStatusThread.requestStop();
    deviceStatusThread.wait();
    deviceStatusThread.destroy();
    qDebug("Closing: status pollers stopped");
}

void Kelvo::closeEvent(QCloseEvent* e)
{
    try {
        // Hidden first, so the window disappears while the workers wind down.
        hide();
        stopMonitoring();
        // Both loaders are asked to stop before either is waited on, so they end together rather
        // than one after the other.
        eventLogLoader.requestStop();
        sysLogLoader.requestStop();
        eventLogLoader.wait();
        sysLogLoader.wait();
        qDebug("Closing: log loaders stopped");

        if (currentFrame)
            currentFrame->setActive(false);
        // The live tab is made current so that the screen state saved is the live frame's; without
        // a screen manager, mode 64, focus 0 and first screen 0 are stored.
        ui.twDisplay->setCurrentIndex(0);
        currentFrame = qobject_cast<CDisplayFrame*>(ui.twDisplay->widget(0));
        if (currentFrame) {
            currentFrame->setActive(true);
            IScreenManager* manager = currentFrame->screenManager();
            g_Configuration.screenMode = manager ? manager->GetScreenMode() : 64;
            g_Configuration.screenFocus = manager ? manager->GetFocus() : 0;
            g_Configuration.screenStart = manager ? manager->GetFirstScreen() : 0;
        }
        // Saved even without a live frame: the login answers and options must not be lost.
        saveSettings();
        qDebug("Closing: settings saved");
        statusReportTimer.stop();
        shutdownTimer.stop();
        qDeleteAll(liveEventList);
        liveEventList.clear();
        e->accept();
    } catch (const std::exception& ex) {
        qCritical("Closing the window failed: %s", ex.what());
    }
    // The wait box is closed on both paths, including after an exception.
    emit signalHideMessage();
}

void Kelvo::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        if (currentFrame) {
            // Switching the current frame off and on again re-applies its active state when the
            // window regains focus.
            currentFrame->setActive(false);
            currentFrame->setActive(true);
        }
        updateWindowState(false);
    }
    QMainWindow::changeEvent(e);
}

void Kelvo::slotActivateTab(int index)
{
    qDebug("%d tab selected", index);
    // Set while this slot moves the index back itself, so the nested currentChanged call is
    // ignored.
    if (tabSwitchBlocked)
        return;
    // The last tab is the add tab: choosing it makes a new live tab instead of showing a page.
    if (index == ui.twDisplay->count() - 1) {
        addLiveTab(index);
        return;
    }
    auto* page = qobject_cast<CDisplayFrame*>(ui.twDisplay->widget(index));
    // permitted is asked with false first. The second call below, made after the index has been
    // moved back, is the one that reports the refusal.
    if (page && page->getMode() == kelvolimits::kPlaybackMode &&
        !permitted(CConfiguration::RightPlayback, false)) {
        // The tab was clicked or keyed: back to the page shown before, then the refusal.
        const int back = currentFrame ? ui.twDisplay->indexOf(currentFrame) : -1;
        tabSwitchBlocked = true;
        // Example: clicking Playback (1) from Live (0) without the right returns to 0. If the
        // previous page cannot be found (back = -1), or is the refused tab itself, Live is shown.
        ui.twDisplay->setCurrentIndex(back >= 0 && back != index ? back : 0);
        tabSwitchBlocked = false;
        permitted(CConfiguration::RightPlayback);
        return;
    }

    if (currentFrame) {
        currentFrame->setActive(false);
        if (currentFrame->getMode() == kelvolimits::kPlaybackMode) {
            // Leaving playback drops its connections.
            currentFrame->stopSequence();
            currentFrame->disconnectAll();
            currentFrame->releaseAllSites();
        }
    }
    currentFrame = qobject_cast<CDisplayFrame*>(ui.twDisplay->widget(index));
    if (currentFrame) {
        // The site tree follows the new frame's focused site when that site has a tree item.
        if (const SITE_DB_ITEM* site =
                SiteTree::findSite(groupList, currentFrame->getFocusedSiteId()))
            if (site->treeItem)
                ui.siteListWidget->setCurrentItem(site->treeItem);
        currentFrame->setActive(true);
    }
    updateWindowState(true);
    setupControlPanel(currentFrame ? currentFrame->getMode() : kelvolimits::kLiveMode);
    repaint();
    // A page without a connection asks to connect through signalGotoPB or signalGotoLive,
    // depending on its mode.
    if (currentFrame && !currentFrame->isConnected()) {
        if (currentFrame->getMode() == kelvolimits::kPlaybackMode)
            emit signalGotoPB();
        else
            emit signalGotoLive();
    }
}

void Kelvo::slotHideMessage()
{
    if (waitBox)
        waitBox->close();
    // Cleared so that setWaitProgress and any later hide leave the closed box alone.
    waitBox = nullptr;
}

void Kelvo::slotImageControl()
{
    ui.tbControl->setCurrentWidget(ui.pageImageControl);
}

void Kelvo::slotColorControlSave()
{
    if (currentFrame)
        currentFrame->saveColorControl();
}

void Kelvo::slotDeinterlaced(int index)
{
    if (currentFrame)
        currentFrame->setDeinterlace(index);
}

void Kelvo::slotTimeoutMsgTimeOut()
{
    close();
}

void Kelvo::slotPBFFStepPressed()
{
    // Held without the right, the button repeats nothing.
    if (playbackPermitted(false))
        stepForwardTimer.start(kelvolimits::kStepRepeat);
}

// Behaves like the forward button: the repeat timer starts only with the playback right.
void Kelvo::slotPBRWStepPressed()
{
    if (playbackPermitted(false))
        stepBackwardTimer.start(kelvolimits::kStepRepeat);
}

void Kelvo::slotPBFFStepReleased()
{
    stepForwardTimer.stop();
}

void Kelvo::slotPBRWStepReleased()
{
    stepBackwardTimer.stop();
}

void Kelvo::slotShowHideBottomView(int _show)
{
    // 0 hides, 1 shows, and any other value toggles; for example, -1 flips the current visibility.
    const bool show = _show == 0 ? false : _show == 1 ? true : !ui.tabBottom->isVisible();
    ui.tabBottom->setVisible(show);
}

void Kelvo::slotShortkeyCtrlEnter()
{
    clickFullscreen();
}

void Kelvo::startMonitoring()
{
    // Uses the group list as it is now, so stopMonitoring must have run before the list was
    // replaced.
    deviceStatusThread.setSiteList(QList<GROUP_DB_ITEM*>::fromVector(groupList), this);
    deviceStatusThread.start(&g_Configuration, QThread::InheritPriority);
}

void Kelvo::reloadSiteViews()
{
    ui.siteListWidget->clear(); // the items go before the records they point at
    // The tree is cleared, the list re-read, and then the tree, filters and status panel are built
    // from the new records.
    readGroupList();
    fillSiteList();
    fillSiteNameFilters();
    buildStatusPanel();
    setTableHeaderModes();
}

void Kelvo::slotAfterSiteDialog()
{
    // The timer is stopped so that this slot runs only once per dialog.
    afterSiteDialogTimer.stop();
    // Monitoring stops before reloadSiteViews frees the records its pollers use, and starts again
    // on the new list.
    stopMonitoring();
    event.start(&g_Configuration);
    reloadSiteViews();
    // dialogOpen is cleared only after the views have been rebuilt.
    dialogOpen = false;
    SiteTree::selectFirstSite(ui.siteListWidget);
    startMonitoring();
    emit signalHideMessage();
}

void Kelvo::slotAfterConfigDialog()
{
    // Each step moves the box's bar when the box shows no count-down.
    setWaitProgress(20);
    afterConfigDialogTimer.stop();
    setWaitProgress(40);
    event.stop();
    setWaitProgress(50);
    deviceStatusThread.requestStop();
    setWaitProgress(60);
    deviceStatusThread.wait();
    setWaitProgress(70);
    deviceStatusThread.destroy();
    setWaitProgress(85);
    // The same group list is handed back to the pollers; nothing is re-read from the database
    // here.
    event.start(&g_Configuration);
    setWaitProgress(95);
    deviceStatusThread.setSiteList(QList<GROUP_DB_ITEM*>::fromVector(groupList), this);
    setWaitProgress(100);
    deviceStatusThread.start(&g_Configuration, QThread::InheritPriority);
    setWaitProgress(100);
    emit signalHideMessage();
}

void Kelvo::slotAfterRemoveSite()
{
    afterRemoveSiteTimer.stop();
    stopMonitoring();
    // Follows the same order as reloadSiteViews, with the favorite tree rebuilt as well.
    ui.siteListWidget->clear();
    readGroupList();
    fillSiteList();
    // The favorite items point at the records freed here: the tree is refilled with the list.
    ui.favoriteListWidget->clear();
    readFavoriteList();
    fillFavoriteTree(&g_DBManager, ui.favoriteListWidget, favoriteList);
    fillSiteNameFilters();
    buildStatusPanel();
    setTableHeaderModes();
    // Monitoring and the event receiver restart only after both trees point at the new records.
    startMonitoring();
    event.start(&g_Configuration);
    // The selection is cleared before the first site is chosen.
    ui.siteListWidget->setCurrentItem(nullptr);
    SiteTree::selectFirstSite(ui.siteListWidget);
    emit signalHideMessage();
}

void Kelvo::createActionsAndConnections()
{
    connect(ui.actionLive, SIGNAL(triggered()), this, SLOT(clickLive()));
    connect(ui.actionPB, SIGNAL(triggered()), this, SLOT(clickPB()));
    connect(ui.actionDisconnect, SIGNAL(triggered()), this, SLOT(clickDisconnect()));
    connect(ui.actionDisconnectAll, SIGNAL(triggered()), this, SLOT(clickDisconnectAll()));
    connect(ui.actionConfiguration, SIGNAL(triggered()), this, SLOT(clickConfiguration()));
    connect(ui.actionFullScreen, SIGNAL(triggered()), this, SLOT(clickFullscreen()));
    connect(ui.actionAbout, SIGNAL(triggered()), this, SLOT(slotDlgAbout()));

    // Texts go through Kelvo::tr. A null icon name leaves the action without an icon, as for the
    // three zoom actions.
    const auto makeAction = [this](const char* text, const char* icon) {
        auto* action = new QAction(Kelvo::tr(text), this);
        if (icon)
            action->setIcon(QIcon(QStringLiteral(":/Kelvo/images/") + QLatin1String(icon)));
        return action;
    };
    actionAddSite = makeAction("Add / Edit Site", "icon_add.png");
    actionDeleteSite = makeAction("Delete Site", "icon_minus.png");
    actionSetupMenu = makeAction("Setup Menu", "icon_setup.png");
    actionUpdate = makeAction("Update", "icon_upgrade.png");
    actionImportSiteList = makeAction("Import Site List", "icon_import.png");
    actionExportSiteList = makeAction("Export Site List", "icon_export.png");
    actionSequence = makeAction("Sequence", "icon_sequence.png");
    actionGotoLive = makeAction("Go to Live", "icon_live_16.png");
    actionGotoPlayback = makeAction("Go to Playback", "icon_playback_16.png");
    actionMenuDisconnect = makeAction("Disconnect", "icon_disconnect_16.png");
    actionAddFavorite = makeAction("Add / Edit Favorite", "icon_add.png");
    actionDeleteFavorite = makeAction("Delete Favorite", "icon_minus.png");
    actionAutoStream = makeAction("Auto", "icon_autostream.png");
    actionFirstStream = makeAction("1st Stream", "icon_1stream.png");
    actionSecondStream = makeAction("2nd Stream", "icon_2stream.png");
    actionCapture = makeAction("Screen Capture", "icon_capture.png");
    actionVideoExport = makeAction("Video Export", "icon_mp4.png");
    actionPrint = makeAction("Print Screen", "icon_print.png");
    actionPTZControl = makeAction("PTZ Control", "icon_ptz.png");
    actionDigitalZoom = makeAction("Digital Zoom", "icon_digitalzoom.png");
    actionZoomShow = makeAction("Show", nullptr);
    actionZoomHide = makeAction("Hide", nullptr);
    actionZoomOff = makeAction("Off", nullptr);
    actionAudio = makeAction("Audio", "icon_audio.png");
    actionMultiWindows = makeAction("Multi Windows", "icon_multiscreen.png");
    actionFloating = makeAction("Floating", "icon_floation.png");
    actionTabbed = makeAction("Tabbed", "icon_native.png");
    actionSaveList = makeAction("Save List", "icon_savesystem.png");
    actionDownload = makeAction("Download", "icon_sitedownload.png");
    actionRecordOn = makeAction("Record On", "icon_record_on.png");
    actionRecordOff = makeAction("Record Off", "icon_record_off.png");
    // Only the three stream actions are made checkable.
    actionAutoStream->setCheckable(true);
    actionFirstStream->setCheckable(true);
    actionSecondStream->setCheckable(true);

    connect(actionAddSite, SIGNAL(triggered()), this, SLOT(slotAddSite()));
    connect(actionFloating, SIGNAL(triggered()), this, SLOT(slotFloatting()));
    connect(actionTabbed, SIGNAL(triggered()), this, SLOT(slotTabbed()));
    connect(actionMenuDisconnect, SIGNAL(triggered()), this, SLOT(clickDisconnect()));
    // The combo made in the constructor must already exist here.
    connect(screenModeCombo, SIGNAL(activated(int)), this, SLOT(slotChanedScreenMode(int)));
    connect(ui.actionPreviousGroup, SIGNAL(triggered()), this, SLOT(slotPreviousGroup()));
    connect(ui.actionNextGroup, SIGNAL(triggered()), this, SLOT(slotNextGroup()));
    connect(ui.actionMap_Editor, SIGNAL(triggered()), this, SLOT(slotEmap()));
    connect(ui.tbTTZoomIn, SIGNAL(clicked()), this, SLOT(slotTimetableZoomIn()));
    connect(ui.tbTTZoomOut, SIGNAL(clicked()), this, SLOT(slotTimetableZoomOut()));
    connect(ui.tbSyncPlay, SIGNAL(clicked()), this, SLOT(slotSyncPlay()));
    connect(&oneSecTimer, SIGNAL(timeout()), this, SLOT(slotOneSecTimer()));
    connect(&oneMinTimer, SIGNAL(timeout()), this, SLOT(slotOneMinTimer()));
    connect(&startUpTimer, SIGNAL(timeout()), this, SLOT(slotStartTimer()));
    connect(&alarmNotifyTimer, SIGNAL(timeout()), this, SLOT(slotAlarmNotifyTimeout()));
    connect(&statusReportTimer, SIGNAL(timeout()), this, SLOT(slotStatusReportTimer()));
    connect(&shutdownTimer, SIGNAL(timeout()), this, SLOT(slotShutdown()));
    connect(actionDeleteSite, SIGNAL(triggered()), this, SLOT(slotDeleteSite()));
    connect(ui.tbTimeGoto, SIGNAL(clicked()), this, SLOT(slotTimeGoto()));
    connect(ui.cwTtCalendar, SIGNAL(selectionChanged()), this, SLOT(slotCalendarSelChanged()));
    connect(ui.saTimeTable, SIGNAL(changedIndicator(int, int)), this,
            SLOT(slotIndicatorChanged(int, int)));
    connect(&event, SIGNAL(sigArriveEvent()), this, SLOT(slotArriveEvent()));
    connect(&event, SIGNAL(sigArriveDiskInfo(int, int, int, int, int)), this,
            SLOT(slotArriveDiskInfo(int, int, int, int, int)));
    connect(&event, SIGNAL(sigArriveSystime(int, QString)), this,
            SLOT(slotArriveSystime(int, QString)));
    connect(&event, SIGNAL(sigArriveRecInfo(int, bool)), this, SLOT(slotArriveRecInfo(int, bool)));
    connect(&event, SIGNAL(sigArriveSystemInfo(int, QString, QString, QString, QString)), this,
            SLOT(slotArriveSystemInfo(int, QString, QString, QString, QString)));
    connect(&event, SIGNAL(sigArriveConnctedAudioStatusInfo(int, int)), this,
            SLOT(slotArriveConnectedAudioInfo(int, int)));
    connect(ui.pbPbEvtSearch, SIGNAL(clicked()), this, SLOT(slotPbEvtSearch()));
    connect(&eventLog, SIGNAL(sigArriveEventLog(int)), this, SLOT(slotArriveEventLog(int)));
    connect(actionAddFavorite, SIGNAL(triggered()), this, SLOT(slotAddFavorite()));
    connect(actionDeleteFavorite, SIGNAL(triggered()), this, SLOT(slotDeleteFavorite()));
    connect(actionDigitalZoom, SIGNAL(triggered()), this, SLOT(slotDZoom()));
    connect(actionZoomShow, SIGNAL(triggered()), this, SLOT(slotDZoomShow()));
    connect(actionZoomHide, SIGNAL(triggered()), this, SLOT(slotDZoomHide()));
    connect(actionZoomOff, SIGNAL(triggered()), this, SLOT(slotDZoomOff()));

    // Set before they are connected, so the first values reach no slot.
    ui.hsBrightness->setValue(kelvolimits::kColorStart);
    ui.hsContrast->setValue(kelvolimits::kColorStart);
    ui.hsHue->setValue(kelvolimits::kColorStart);
    ui.hsSaturation->setValue(kelvolimits::kColorStart);
    connect(ui.hsBrightness, SIGNAL(valueChanged(int)), ui.lBrightness, SLOT(setNum(int)));
    connect(ui.hsContrast, SIGNAL(valueChanged(int)), ui.lContrast, SLOT(setNum(int)));
    connect(ui.hsHue, SIGNAL(valueChanged(int)), ui.lHue, SLOT(setNum(int)));
    connect(ui.hsSaturation, SIGNAL(valueChanged(int)), ui.lSaturation, SLOT(setNum(int)));
    connect(ui.hsBrightness, SIGNAL(valueChanged(int)), this, SLOT(slotBrightnessChanged(int)));
    connect(ui.hsContrast, SIGNAL(valueChanged(int)), this, SLOT(slotContrastChanged(int)));
    connect(ui.hsHue, SIGNAL(valueChanged(int)), this, SLOT(slotHueChanged(int)));
    connect(ui.hsSaturation, SIGNAL(valueChanged(int)), this, SLOT(slotSaturationChanged(int)));
    connect(ui.pbColorControlReset, SIGNAL(clicked()), this, SLOT(slotColorControlReset()));
    connect(ui.pbImageControlSave, SIGNAL(clicked()), this, SLOT(slotColorControlSave()));
    connect(ui.cbDeinterlaced, SIGNAL(currentIndexChanged(int)), this, SLOT(slotDeinterlaced(int)));
    connect(ui.cbPBEventCategory, SIGNAL(currentIndexChanged(int)), this,
            SLOT(slotPBEventChgCat(int)));
    connect(ui.cbEvtCategory, SIGNAL(currentIndexChanged(int)), this, SLOT(slotEventChgCat(int)));
    connect(ui.cbSysCategory, SIGNAL(currentIndexChanged(int)), this,
            SLOT(slotSysEventChgCat(int)));
    connect(ui.cbEvtSiteName, SIGNAL(currentIndexChanged(int)), this,
            SLOT(slotEventSiteNameChanged(int)));
    connect(ui.cbSysSiteName, SIGNAL(currentIndexChanged(int)), this,
            SLOT(slotSysEventSiteNameChanged(int)));
    connect(ui.tbPBPause, SIGNAL(clicked()), this, SLOT(slotPBPause()));
    connect(ui.tbPBFW, SIGNAL(clicked()), this, SLOT(slotPBFW()));
    connect(ui.tbPBRW, SIGNAL(clicked()), this, SLOT(slotPBRW()));
    connect(ui.tbPBFirst, SIGNAL(clicked()), this, SLOT(slotGotoFirst()));
    connect(ui.tbPBLast, SIGNAL(clicked()), this, SLOT(slotGotoLast()));
    // A click steps once; the step timers add the repeats while a button is held.
    connect(ui.tbPBFFStep, SIGNAL(clicked()), this, SLOT(slotPBFFStep()));
    connect(ui.tbPBRWStep, SIGNAL(clicked()), this, SLOT(slotPBRWStep()));
    connect(ui.tbPBFFStep, SIGNAL(pressed()), this, SLOT(slotPBFFStepPressed()));
    connect(ui.tbPBFFStep, SIGNAL(released()), this, SLOT(slotPBFFStepReleased()));
    connect(ui.tbPBRWStep, SIGNAL(pressed()), this, SLOT(slotPBRWStepPressed()));
    connect(ui.tbPBRWStep, SIGNAL(released()), this, SLOT(slotPBRWStepReleased()));
    connect(ui.hsPBSpeed, SIGNAL(valueChanged(int)), this, SLOT(slotPBChangeSpeed(int)));
    connect(actionPTZControl, SIGNAL(triggered()), this, SLOT(slotPTZControl()));
    connect(actionMultiWindows, SIGNAL(triggered()), this, SLOT(slotMultiScreen()));
    connect(actionPrint, SIGNAL(triggered()), this, SLOT(slotPrint()));
    connect(actionCapture, SIGNAL(triggered()), this, SLOT(slotCaptureScreen()));
    connect(actionVideoExport, SIGNAL(triggered()), this, SLOT(slotVideoExport()));
    connect(actionGotoLive, SIGNAL(triggered()), this, SLOT(slotGotoLive()));
    connect(actionGotoPlayback, SIGNAL(triggered()), this, SLOT(slotGotoPB()));
    connect(this, SIGNAL(signalGotoLive()), this, SLOT(slotGotoLive()));
    connect(this, SIGNAL(signalGotoPB()), this, SLOT(slotGotoPB()));
    connect(this, SIGNAL(signalPlayPB()), this, SLOT(slotPlayPB()));

    // The speed slider moves one index per step, by key or page, between kSpeedIndexMin and
    // kSpeedIndexMax.
    ui.hsPBSpeed->setRange(kelvolimits::kSpeedIndexMin, kelvolimits::kSpeedIndexMax);
    ui.hsPBSpeed->setTickInterval(1);
    ui.hsPBSpeed->setPageStep(1);
    connect(actionAutoStream, SIGNAL(triggered()), this, SLOT(slotAutoStream()));
    connect(actionFirstStream, SIGNAL(triggered()), this, SLOT(slotFirstStream()));
    connect(actionSecondStream, SIGNAL(triggered()), this, SLOT(slotSecondStream()));
    connect(actionImportSiteList, SIGNAL(triggered()), this, SLOT(slotImportSiteList()));
    connect(actionExportSiteList, SIGNAL(triggered()), this, SLOT(slotExportSiteList()));
    connect(actionSaveList, SIGNAL(triggered()), this, SLOT(slotExportEventList()));
    connect(&eventLogLoader, SIGNAL(signalFillLog(int)), this, SLOT(slotFillLog(int)));
    connect(&sysLogLoader, SIGNAL(signalFillSysLog(int)), this, SLOT(slotFillSysLog(int)));
    connect(ui.siteListWidget, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
            SLOT(slotSiteListClicked(QTreeWidgetItem*, int)));
    connect(ui.favoriteListWidget, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
            SLOT(slotFavoriteListClicked(QTreeWidgetItem*, int)));
    connect(actionSetupMenu, SIGNAL(triggered()), this, SLOT(slotOpenSetup()));
    connect(actionSequence, SIGNAL(triggered()), this, SLOT(slotSequence()));
    connect(ui.cwTtCalendar, SIGNAL(currentPageChanged(int, int)), this,
            SLOT(slotChangePBCalender(int, int)));

    const struct
    {
        QAbstractButton* button;
        const char* pressed;
        const char* released;
    } lens[] = {
        {ui.tbZoomIn, SLOT(slotTbZoomIn_pressed()), SLOT(slotTbZoomIn_released())},
        {ui.tbZoomOut, SLOT(slotTbZoomOut_pressed()), SLOT(slotTbZoomOut_released())},
        {ui.tbFocusIn, SLOT(slotTbFocusIn_pressed()), SLOT(slotTbFocusIn_released())},
        {ui.tbFocusOut, SLOT(slotTbFocusOut_pressed()), SLOT(slotTbFocusOut_released())},
        {ui.tbIrisOpen, SLOT(slotTbIrisOpen_pressed()), SLOT(slotTbIrisOpen_released())},
        {ui.tbIrisClose, SLOT(slotTbIrisClose_pressed()), SLOT(slotTbIrisClose_released())},
    };
    // Each lens button starts its action on press and stops it on release.
    for (const auto& b : lens)
        connect(b.button, SIGNAL(pressed()), this, b.pressed);
    for (const auto& b : lens)
        connect(b.button, SIGNAL(released()), this, b.released);
    connect(ui.tbPTZEnable, SIGNAL(clicked()), this, SLOT(slotTbPTZEnable_pressed()));
    connect(ui.tbRF, SIGNAL(clicked()), this, SLOT(slotTbRF_pressed()));
    connect(ui.tbESC, SIGNAL(clicked()), this, SLOT(slotTbESC_pressed()));
    connect(ui.tbPTZMenu, SIGNAL(clicked()), this, SLOT(slotTbPTZMenu_pressed()));
    const struct
    {
        QAbstractButton* button;
        const char* pressed;
        const char* released;
    } directions[] = {
        {ui.tbPTZLU, SLOT(slotTbPTZLU_pressed()), SLOT(slotTbPTZLU_released())},
        {ui.tbPTZUP, SLOT(slotTbPTZUP_pressed()), SLOT(slotTbPTZUP_released())},
        {ui.tbPTZRU, SLOT(slotTbPTZRU_pressed()), SLOT(slotTbPTZRU_released())},
        {ui.tbPTZLEFT, SLOT(slotTbPTZLeft_pressed()), SLOT(slotTbPTZLeftreleased())},
        {ui.tbPTZRIGHT, SLOT(slotTbPTZRight_pressed()), SLOT(slotTbPTZRight_released())},
        {ui.tbPTZLD, SLOT(slotTBPTZLD_pressed()), SLOT(slotTBPTZLD_released())},
        {ui.tbPTZDOWN, SLOT(slotTBPTZDown_pressed()), SLOT(slotTBPTZDown_released())},
        {ui.tbPTZRD, SLOT(slotTBPTZRD_pressed()), SLOT(slotTBPTZRD_released())},
    };
    for (const auto& b : directions)
        connect(b.button, SIGNAL(pressed()), this, b.pressed);
    for (const auto& b : directions)
        connect(b.button, SIGNAL(released()), this, b.released);

    // The PTZ number field accepts only integers from kPTZNumberMin to kPTZNumberMax; the
    // validator is owned by the window.
    ui.lePTZNumberEdit->setValidator(
        new QIntValidator(kelvolimits::kPTZNumberMin, kelvolimits::kPTZNumberMax, this));

    QAbstractButton* const relayOn[] = {
        ui.pbRelayOn1,  ui.pbRelayOn2,  ui.pbRelayOn3,  ui.pbRelayOn4,
        ui.pbRelayOn5,  ui.pbRelayOn6,  ui.pbRelayOn7,  ui.pbRelayOn8,
        ui.pbRelayOn9,  ui.pbRelayOn10, ui.pbRelayOn11, ui.pbRelayOn12,
        ui.pbRelayOn13, ui.pbRelayOn14, ui.pbRelayOn15, ui.pbRelayOn16};
    QAbstractButton* const relayOff[] = {
        ui.pbRelayOff1,  ui.pbRelayOff2,  ui.pbRelayOff3,  ui.pbRelayOff4,
        ui.pbRelayOff5,  ui.pbRelayOff6,  ui.pbRelayOff7,  ui.pbRelayOff8,
        ui.pbRelayOff9,  ui.pbRelayOff10, ui.pbRelayOff11, ui.pbRelayOff12,
        ui.pbRelayOff13, ui.pbRelayOff14, ui.pbRelayOff15, ui.pbRelayOff16};
    // buttonClicked(int) passes these ids, so relay button n reaches slotRelayOn or slotRelayOff
    // with n - 1; for example, pbRelayOn1 sends 0.
    for (int i = 0; i < 16; ++i) {
        ui.btnGroupRelayOn->setId(relayOn[i], i);
        ui.btnGroupRelayOff->setId(relayOff[i], i);
    }
    QAbstractButton* const numbers[] = {ui.tbPTZ0, ui.tbPTZ1, ui.tbPTZ2, ui.tbPTZ3, ui.tbPTZ4,
                                        ui.tbPTZ5, ui.tbPTZ6, ui.tbPTZ7, ui.tbPTZ8, ui.tbPTZ9};
    // Each digit button's id is its own digit, so tbPTZ7 sends 7.
    for (int i = 0; i < 10; ++i)
        ui.btnPTZNum->setId(numbers[i], i);

    connect(ui.btnGroupRelayOn, SIGNAL(buttonClicked(int)), this, SLOT(slotRelayOn(int)));
    connect(ui.btnGroupRelayOff, SIGNAL(buttonClicked(int)), this, SLOT(slotRelayOff(int)));
    connect(ui.btnPTZNum, SIGNAL(buttonClicked(int)), this, SLOT(slotButtonNumClick(int)));

    const struct
    {
        QAbstractButton* button;
        const char* slot;
    } clicks[] = {
        {ui.tbPTZBackspace, SLOT(slotButtonBackspace())},
        {ui.tbShift, SLOT(slotButtonShfit())},
        {ui.tbPreset, SLOT(slotButtonPreset())},
        {ui.tbScan, SLOT(slotButtonScan())},
        {ui.tbTurbo, SLOT(slotButtonTurbo())},
        {ui.tbTour, SLOT(slotButtonTour())},
        {ui.tbPattern, SLOT(slotButtonPattern())},
        {ui.tbHome, SLOT(slotButtonHome())},
        {ui.tbAlarm, SLOT(slotButtonAlarm())},
        {ui.tbCamAlarmOutOn, SLOT(slotCamAlarmOutOn())},
        {ui.tbCamAlarmOutOff, SLOT(slotCamAlarmOutOff())},
        {ui.tbEnter, SLOT(slotButtonEnter())},
        {ui.btnEvtScrollFix, SLOT(slotButtonEvtScrollFix())},
        {ui.btnSysScrollFix, SLOT(slotButtonSysScrollFix())},
        {ui.btnSysListExport, SLOT(slotButtonSysListExport())},
        {ui.btnEvtListExport, SLOT(slotButtonEvtListExport())},
        {ui.btnTTpre, SLOT(slotButtonTTpre())},
        {ui.btnTTnext, SLOT(slotButtonTTnext())},
    };
    for (const auto& c : clicks)
        connect(c.button, SIGNAL(clicked()), this, c.slot);

    connect(this, SIGNAL(signalAlarmNotify()), this, SLOT(slotAlarmNotify()));
    connect(ui.twPbEvent, SIGNAL(itemDoubleClicked(QTableWidgetItem*)), this,
            SLOT(slotPBEventListGoto(QTableWidgetItem*)));
    connect(actionAudio, SIGNAL(triggered()), this, SLOT(slotAudio()));
    connect(&stepForwardTimer, SIGNAL(timeout()), this, SLOT(slotStepForwardTimerTimeOut()));
    connect(&stepBackwardTimer, SIGNAL(timeout()), this, SLOT(slotStepBackwardTimerTimeOut()));
    connect(actionDownload, SIGNAL(triggered()), this, SLOT(slotDownload()));
    connect(actionRecordOn, SIGNAL(triggered()), this, SLOT(slotCtrRecordOn()));
    connect(actionRecordOff, SIGNAL(triggered()), this, SLOT(slotCtrRecordOff()));
    // The after-dialog timers lead to the reload slots above, and each of those slots stops its
    // own timer.
    connect(&afterSiteDialogTimer, SIGNAL(timeout()), this, SLOT(slotAfterSiteDialog()));
    connect(&afterConfigDialogTimer, SIGNAL(timeout()), this, SLOT(slotAfterConfigDialog()));
    connect(&afterImportTimer, SIGNAL(timeout()), this, SLOT(slotAfterImport()));
    connect(&afterRemoveSiteTimer, SIGNAL(timeout()), this, SLOT(slotAfterRemoveSite()));
}

void Kelvo::connectContextMenus()
{
    connect(ui.siteListWidget, SIGNAL(customContextMenuRequested(QPoint)), this,
            SLOT(slotSiteListContextMenu(QPoint)));
    connect(ui.favoriteListWidget, SIGNAL(customContextMenuRequested(QPoint)), this,
            SLOT(slotFavoriteListContextMenu(QPoint)));
    // The three log pages share one context-menu slot.
    for (QWidget* page : {ui.tabEvent, ui.tabSystem, ui.tabPlaybackEvent})
        connect(page, SIGNAL(customContextMenuRequested(QPoint)), this,
                SLOT(slotEventContextMenu(QPoint)));
}

// slotControl and slotFavoriteChangeConnctedState stay empty for good: they exist so their
// connections can be made. The other panels' operations live in the Kelvo*.cpp files beside this.
void Kelvo::slotControl() {}
void Kelvo::slotFavoriteChangeConnctedState(int, bool) {}
// Empty as well, so a connection to it does nothing.
void Kelvo::slotRestartRender(CDisplayFrame*, bool, int) {}
