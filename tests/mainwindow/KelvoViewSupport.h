#pragma once

// The window's view tests: a database seeded before the window opens it, fake sites and a
// counting screen manager in every frame, dialogs that do what a test tells them, and a catcher
// that reads each context menu and closes it.

#include "KelvoWindowFixture.h"

#include "mainwindow/Kelvo.h"
#include "support/TestSupport.h"
#include "videowall/DisplayFrame.h"
#include "videowall/WallTestSupport.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace viewtest {

// Catches the addresses the window hands to the desktop's browser.
class CUrlCatcher : public QObject
{
    Q_OBJECT
public:
    CUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
    ~CUrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

struct SiteSpec
{
    const char* name;
    int modelGroup;
    int cameras;
    int relays = 4;
    const char* ip = "127.0.0.1";
    int port = 9;
};

// Writes groups and sites into the user's database before the window opens it; the ids in
// order of the specs.
class CSeed
{
public:
    CSeed()
    {
        QDir().mkpath(AppPaths::userFolder("admin"));
        db.open(getDatabasePath(QDir::homePath(), "admin").constData());
    }
    ~CSeed() { db.close(); }
    int group(const char* name, int parent = 0)
    {
        GROUP_DB_ITEM g;
        copyDBText(g.name, QString::fromUtf8(name));
        g.parent_group_id = parent;
        return static_cast<int>(db.insertGroup(&g));
    }
    int site(int groupId, const SiteSpec& spec)
    {
        SITE_DB_ITEM s;
        s.group_id = groupId;
        copyDBText(s.name, QString::fromUtf8(spec.name));
        copyDBText(s.ip, QString::fromUtf8(spec.ip));
        copyDBText(s.userid, QStringLiteral("admin"));
        copyDBText(s.password, QStringLiteral("1234"));
        s.port = spec.port;
        s.modelgroup = spec.modelGroup;
        s.totalcamera = spec.cameras;
        s.totalrelay = spec.relays;
        return static_cast<int>(db.insertSite(&s));
    }
    int favorite(const char* name, int screenMode)
    {
        FAVORITE_DB_ITEM f;
        copyDBText(f.name, QString::fromUtf8(name));
        f.screenmode = screenMode;
        return static_cast<int>(db.insertFavorite(&f));
    }
    CDBManager db;
};

// A dialog whose exec runs the test's body instead of showing anything.
class CScriptedDialog : public QDialog
{
public:
    explicit CScriptedDialog(std::function<int()> body) : m_body(std::move(body)) {}
    int exec() override { return m_body ? m_body() : QDialog::Rejected; }

private:
    std::function<int()> m_body;
};

// One entry of a context menu as it was shown.
struct MenuEntry
{
    QString text;
    bool enabled = false;
    bool checkable = false;
    bool checked = false;
    std::vector<MenuEntry> sub;
};

// Reads every top-level menu when it shows, then closes it.
class CMenuCatcher : public QObject
{
public:
    CMenuCatcher() { qApp->installEventFilter(this); }
    ~CMenuCatcher() override { qApp->removeEventFilter(this); }

    std::vector<std::vector<MenuEntry>> menus;

    // The entry with that text in the last menu, submenus searched too; null when absent.
    const MenuEntry* entry(const QString& text) const
    {
        return menus.empty() ? nullptr : find(menus.back(), text);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* menu = qobject_cast<QMenu*>(o);
        if (menu && e->type() == QEvent::Show && !qobject_cast<QMenu*>(menu->parentWidget())) {
            menus.push_back(read(menu));
            QTimer::singleShot(0, menu, [menu] { menu->close(); });
        }
        return false;
    }

private:
    static std::vector<MenuEntry> read(QMenu* menu)
    {
        std::vector<MenuEntry> entries;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            MenuEntry m;
            m.text = a->text();
            m.enabled = a->isEnabled();
            m.checkable = a->isCheckable();
            m.checked = a->isChecked();
            if (a->menu())
                m.sub = read(a->menu());
            entries.push_back(m);
        }
        return entries;
    }
    static const MenuEntry* find(const std::vector<MenuEntry>& entries, const QString& text)
    {
        for (const MenuEntry& m : entries) {
            if (m.text == text)
                return &m;
            if (const MenuEntry* inner = find(m.sub, text))
                return inner;
        }
        return nullptr;
    }
};

// The wall screen manager that also keeps its digital zoom and its leave-full-screen button.
class CViewScreenManager : public walltest::CWallScreenManager
{
public:
    using walltest::CWallScreenManager::CWallScreenManager;
    bool IsDigitalZoom() override { return zoom; }
    void SetDigitalZoom(bool on) override { zoom = on; }
    bool IsZoomMap() override { return zoomMap; }
    void SetZoomMap(bool show) override { zoomMap = show; }
    void ShowFullScreenCancel(bool show) override { cancelShown = show; }
    // Pages of the layout's size through the first total cells (-1: all), wrapping round.
    void NextPage(int total) override
    {
        const int mode = GetScreenMode();
        const int cells = total > 0 ? total : ScreenLimits::kMaxScreenCells;
        const int first = GetFirstScreen() + mode < cells ? GetFirstScreen() + mode : 0;
        SetLayout(first, first, mode);
    }
    void PreviousPage(int total) override
    {
        const int mode = GetScreenMode();
        const int cells = total > 0 ? total : ScreenLimits::kMaxScreenCells;
        const int first =
            GetFirstScreen() >= mode ? GetFirstScreen() - mode : (cells - 1) / mode * mode;
        SetLayout(first, first, mode);
    }

    std::atomic<bool> zoom{false};
    std::atomic<bool> zoomMap{false};
};

// A render thread whose drawing manager is the one above.
using CViewRenderThread = walltest::CLogRenderThread<CViewScreenManager>;

// The tree item of a site by its name; null when absent.
inline QTreeWidgetItem* siteItem(QTreeWidget* tree, const QString& name)
{
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            if (group->child(i)->text(0) == name)
                return group->child(i);
    }
    return nullptr;
}

// The cell counts of the chooser's enabled entries, in order.
inline std::vector<int> enabledModes(QComboBox* combo)
{
    std::vector<int> modes;
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    for (int i = 0; i < combo->count(); ++i)
        if (model && model->item(i)->isEnabled())
            modes.push_back(combo->itemData(i).toInt());
    return modes;
}

constexpr int kAllRights = 1023;

// A window test: the seeded database, fake sites and the counting screen manager in every
// frame; the window opens when the test says so.
class CWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto log = managerLog;
        Kelvo::renderThreadFactory = [log] { return std::make_unique<CViewRenderThread>(log); };
    }
    void TearDown() override
    {
        window.reset();
        Kelvo::renderThreadFactory = nullptr;
    }

    // Opens the window on the seeded database, with fake sites in every frame, and waits for
    // the start-up to end.
    void open(const QVariantMap& keys = {}, int rights = kAllRights, bool wait = true)
    {
        seed.reset(); // the window opens the file itself
        window = std::make_unique<mainwindowtest::Window>(keys, rights);
        for (CDisplayFrame* frame : probe().frames())
            frame->setSiteFactory(farm.Factory());
        if (wait) {
            ASSERT_TRUE(window->started());
        }
    }
    KelvoProbe probe() { return KelvoProbe(*window->w); }
    Ui::KelvoClass& ui() { return KelvoProbe(*window->w).ui(); }
    CDisplayFrame* live() { return probe().frames().value(0); }
    CDisplayFrame* playback() { return probe().frames().value(1); }

    zux2test::CTempHome home;
    std::unique_ptr<CSeed> seed = std::make_unique<CSeed>();
    std::shared_ptr<walltest::WallManagerLog> managerLog =
        std::make_shared<walltest::WallManagerLog>();
    walltest::CSiteFarm farm;
    std::unique_ptr<mainwindowtest::Window> window;
};

} // namespace viewtest
