#pragma once

// Helpers of the site manager tests: a temporary home with a seeded database, the opener's road
// (own manager, "begin transaction;", the modal run, commit or rollback), a driver that answers
// the nested dialogs and boxes through the active modal widget, and the sqlite3 program.

#include "app/storage/DBManager.h"
#include "dialogs/sites/DlgSite.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>

// Readable texts in the failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << "{\"" << l.join("\", \"").toStdString() << "\"}";
}

namespace sitetest {

// Answers whatever modal widget is active above the site manager, one step at a time. A step is
// given the active modal widget and says whether it is done; until then it is asked again on the
// next tick. Every message box is recorded (title and text) the first time it is seen; a box no
// step expects is answered with OK so that nothing hangs.
class CModalDriver : public QObject
{
public:
    using Step = std::function<bool(QWidget* modal)>;

    // The newest driver answers; an older one waits until the newer is gone.
    CModalDriver() : m_previous(s_active)
    {
        s_active = this;
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(10);
    }
    ~CModalDriver() override { s_active = m_previous; }

    void add(Step step) { m_steps.push_back(std::move(step)); }
    // A message box answered with the button; its text is recorded as every box's is.
    void answerBox(QMessageBox::StandardButton button)
    {
        add([button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box)
                return false;
            QTimer::singleShot(0, box, [box, button] {
                if (QAbstractButton* b = box->button(button))
                    b->click();
                else
                    box->reject();
            });
            return true;
        });
    }
    // A dialog of the given class: set runs once on it, then the button with that object name
    // is clicked.
    template <typename Dialog>
    void answerDialog(std::function<void(Dialog*)> set, const char* button)
    {
        add([set, button](QWidget* w) {
            auto* dlg = qobject_cast<Dialog*>(w);
            if (!dlg)
                return false;
            if (set)
                set(dlg);
            QPointer<QAbstractButton> b = dlg->template findChild<QAbstractButton*>(button);
            QTimer::singleShot(0, dlg, [b] {
                if (b)
                    b->click();
            });
            return true;
        });
    }

    bool idle() const { return m_steps.empty(); }
    QStringList texts;  // every message box's text, in order
    QStringList titles; // and its title
    QStringList unexpected;

private:
    void tick()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || s_active != this)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(w); box && !m_seen.contains(box)) {
            m_seen.append(box);
            connect(box, &QObject::destroyed, this, [this](QObject* o) { m_seen.removeAll(o); });
            titles << box->windowTitle();
            texts << (box->informativeText().isEmpty() ? box->text() : box->informativeText());
            if (m_steps.empty()) {
                unexpected << texts.last();
                QTimer::singleShot(0, box, [box] { box->accept(); });
                return;
            }
        }
        if (!m_steps.empty() && m_steps.front()(w))
            m_steps.pop_front();
    }

    static inline CModalDriver* s_active = nullptr;
    CModalDriver* m_previous;
    QTimer m_timer;
    std::deque<Step> m_steps;
    QList<QObject*> m_seen;
};

// Runs the sqlite3 program on the file; what it printed without the last line break.
QString sqliteCli(const QString& file, const QString& sql);

// A temporary home with the user's database: "My Sites" (seq -1), as the first start makes it.
class CSiteDatabase
{
public:
    CSiteDatabase();
    QString path() const { return m_path; }
    QString cli(const QString& sql) const { return sqliteCli(m_path, sql); }
    QString dump() const { return cli(".dump"); }

    qint64 addGroup(const char* name, int seq);
    qint64 addSite(qint64 groupId, const char* name, int seq, int modelGroup = 0, int port = 9000);

private:
    zux2test::CTempHome m_home;
    QString m_path;
};

// The opener's road: a manager of its own on the file, "begin transaction;", the dialog run
// modally with body started inside the run, then commit after Accepted or rollback. The
// dialog's result.
int runSiteManager(const QString& path, const std::function<void(CDlgSite&)>& body,
                   CDiscoveryThread::DiscoveryMaker maker = {});

// A maker that makes no discovery: the family numbers asked for are added to *asked.
CDiscoveryThread::DiscoveryMaker noDiscovery(std::vector<int>* asked = nullptr);

// The texts of the top-level items and their children, children indented by two blanks.
QStringList outline(const QTreeWidget* tree);

} // namespace sitetest
