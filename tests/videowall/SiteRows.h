#pragma once

// Site rows of a temporary database, for the frame's tests.

#include "app/storage/DBManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace walltest {

// A database of site rows in a temporary home.
class CSiteRows
{
public:
    CSiteRows()
    {
        db.open((home.path() + "/wall.db").toUtf8().constData());
        EXPECT_TRUE(db.isOpen()) << db.openError().toStdString();
        GROUP_DB_ITEM group;
        m_group = static_cast<int>(db.insertGroup(&group));
    }
    // A row of a model group with a camera count; its channel rows are made on the first read.
    int add(int group, int cameras, const char* ip = "127.0.0.1", const char* password = "pw",
            const char* name = "site")
    {
        SITE_DB_ITEM site;
        site.group_id = m_group;
        site.modelgroup = group;
        site.totalcamera = cameras;
        copyDBText(site.name, QString::fromUtf8(name));
        copyDBText(site.ip, QString::fromUtf8(ip));
        copyDBText(site.userid, QStringLiteral("admin"));
        copyDBText(site.password, QString::fromUtf8(password));
        const int id = static_cast<int>(db.insertSite(&site));
        SITE_DB_ITEM read;
        EXPECT_TRUE(db.selectSite(id, &read));
        return id;
    }
    std::vector<int> channels(int siteId)
    {
        SITE_DB_ITEM row;
        db.selectSite(siteId, &row);
        std::vector<int> ids;
        for (const CHANNEL_DB_ITEM* c : row.channels)
            ids.push_back(c->id);
        return ids;
    }

    zux2test::CTempHome home;
    CDBManager db;

private:
    int m_group = 0;
};

} // namespace walltest
