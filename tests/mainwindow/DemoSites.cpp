// Prepares a throw-away home for a look at the program without a recorder: the user "admin"'s
// database gets one group with a Harlo and a Pinetron site on 127.0.0.1 (the simulators' ports),
// and automatic connection is switched on. HOME must already point at the throw-away folder.
//
//   zux2_demo_sites <harlo port> <pinetron port> [<user name> <password>]
//
// The account defaults to the simulators' own, "admin" with "1234".

#include "app/AppPaths.h"
#include "app/storage/DBManager.h"
#include "app/storage/DBRecords.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstdio>

namespace {

constexpr const char* kUser = "admin";

bool parsePort(const char* text, int* port)
{
    bool ok = false;
    *port = QString::fromLocal8Bit(text).toInt(&ok);
    return ok && *port > 0 && *port < 65536;
}

struct Account
{
    QString user = QStringLiteral("admin");
    QString password = QStringLiteral("1234");
};

bool addSite(CDBManager& db, int groupId, const char* name, int modelGroup, int port, int cameras,
             int relays, const Account& account)
{
    SITE_DB_ITEM site;
    site.group_id = groupId;
    copyDBText(site.name, name);
    copyDBText(site.ip, "127.0.0.1");
    copyDBText(site.userid, account.user);
    copyDBText(site.password, account.password);
    site.port = port;
    site.modelgroup = modelGroup;
    site.totalcamera = cameras;
    site.totalrelay = relays;
    const qint64 id = db.insertSite(&site);
    if (id < 0)
        return false;
    for (int i = 0; i < cameras; ++i) {
        CHANNEL_DB_ITEM channel;
        channel.siteid = int(id);
        channel.seq = i;
        copyDBText(channel.name, QStringLiteral("CAM %1").arg(i + 1));
        if (db.insertChannel(&channel) < 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int harloPort = 0;
    int pinetronPort = 0;
    if ((argc != 3 && argc != 5) || !parsePort(argv[1], &harloPort) ||
        !parsePort(argv[2], &pinetronPort)) {
        std::fprintf(stderr, "usage: %s <harlo port> <pinetron port> [<user name> <password>]\n",
                     argv[0]);
        return 2;
    }
    Account account;
    if (argc == 5) {
        account.user = QString::fromLocal8Bit(argv[3]);
        account.password = QString::fromLocal8Bit(argv[4]);
    }
    if (!QDir().mkpath(AppPaths::userFolder(kUser))) {
        std::fprintf(stderr, "The folder %s could not be made\n",
                     qPrintable(AppPaths::userFolder(kUser)));
        return 1;
    }
    CDBManager db;
    db.open(getDatabasePath(QDir::homePath(), kUser).constData());
    if (!db.isOpen()) {
        std::fprintf(stderr, "The database could not be opened\n");
        return 1;
    }
    GROUP_DB_ITEM group;
    copyDBText(group.name, "Demo");
    const qint64 groupId = db.insertGroup(&group);
    const bool ok = groupId >= 0 &&
                    addSite(db, int(groupId), "Harlo demo", 0, harloPort, 16, 4, account) &&
                    addSite(db, int(groupId), "Pinetron demo", 1, pinetronPort, 4, 4, account);
    db.close();
    if (!ok) {
        std::fprintf(stderr, "The demo sites could not be stored\n");
        return 1;
    }
    QSettings settings(AppPaths::userSettingsFile(kUser), QSettings::IniFormat);
    settings.setValue("AUTOCONNECTION", true);
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}
