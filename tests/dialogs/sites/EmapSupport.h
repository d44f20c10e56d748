#pragma once

// Helpers of the e-map tests: a temporary home with the user's database (a group and sites with
// their channels), the editor on it, message boxes answered and recorded, and pictures written
// as test files.

#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "app/storage/StorageTestSupport.h"
#include "dialogs/sites/DlgEmap.h"
#include "dialogs/sites/KelvoEmapButton.h"
#include "dialogs/sites/KelvoGraphicsView.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include <memory>

namespace emaptest {

// Answers every message box with a button and records title and text.
class CBoxAnswer : public QObject
{
public:
    explicit CBoxAnswer(QMessageBox::StandardButton button = QMessageBox::Ok) : m_button(button)
    {
        qApp->installEventFilter(this);
    }
    ~CBoxAnswer() override { qApp->removeEventFilter(this); }
    void setButton(QMessageBox::StandardButton button) { m_button = button; }

    QStringList titles;
    QStringList texts;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* box = qobject_cast<QMessageBox*>(o);
        if (box && e->type() == QEvent::Show && !m_seen.contains(box)) {
            m_seen.append(box);
            connect(box, &QObject::destroyed, this, [this](QObject* gone) { m_seen.removeAll(gone); });
            titles << box->windowTitle();
            texts << (box->informativeText().isEmpty() ? box->text() : box->informativeText());
            const QMessageBox::StandardButton b = m_button;
            QTimer::singleShot(0, box, [box, b] {
                if (QAbstractButton* button = box->button(b))
                    button->click();
                else
                    box->reject();
            });
        }
        return false;
    }

private:
    QMessageBox::StandardButton m_button;
    QList<QObject*> m_seen;
};

// A temporary home with the user's database and a manager open on it.
class CEmapHome
{
public:
    CEmapHome()
    {
        const QString folder = m_home.dataPath() + "/tester";
        QDir().mkpath(folder);
        m_path = folder + "/zux2.db";
        db.open(m_path.toUtf8().constData());
        // Without OpenGL asking for the accelerated renderer would stop at a message box.
        g_Configuration.useDirect2D = false;
    }
    ~CEmapHome() { db.close(); }

    QString path() const { return m_path; }
    QString home() const { return m_home.path(); }
    QString emapFolder() const { return m_home.dataPath() + "/emap"; }
    QString cli(const QString& sql) const { return storagetest::sqliteCli(m_path, sql); }

    qint64 addGroup(const char* name)
    {
        GROUP_DB_ITEM group;
        copyDBText(group.name, name);
        return db.insertGroup(&group);
    }
    // A site with cameras channel rows "CH 01".. (made by the first read of the site).
    qint64 addSite(qint64 groupId, const char* name, const char* ip, int cameras = 4, int port = 9000)
    {
        SITE_DB_ITEM site;
        site.group_id = static_cast<int>(groupId);
        copyDBText(site.name, name);
        copyDBText(site.ip, ip);
        copyDBText(site.userid, "admin");
        copyDBText(site.password, "1234");
        copyDBText(site.mac, "00:11:22:33:44:55");
        copyDBText(site.model, "M1");
        copyDBText(site.version, "1.2");
        site.port = port;
        site.webport = 8080;
        site.totalcamera = cameras;
        site.modelgroup = 0;
        const qint64 id = db.insertSite(&site);
        SITE_DB_ITEM read;
        db.selectSite(id, &read);
        return id;
    }
    // The row id of a site's channel at a position.
    int channelId(qint64 siteId, int position)
    {
        SITE_DB_ITEM site;
        db.selectSite(siteId, &site);
        return position < site.channels.size() ? site.channels[position]->id : -1;
    }

    CDBManager db;

private:
    zux2test::CTempHome m_home;
    QString m_path;
};

// A picture file of the given size and colour; the path.
inline QString writePicture(const QString& path, int w, int h, const QColor& colour,
                            const char* format = "PNG")
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path, format);
    return path;
}

inline QString writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace emaptest
