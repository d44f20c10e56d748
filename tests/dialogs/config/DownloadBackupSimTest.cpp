// The engine's Zubra path through the real device access library against the simulated
// recorder: an AVI backup that ffprobe reads, then the finished state.
#include "dialogs/config/Download.h"

#include "app/storage/DBRecords.h"
#include "pelvar/ZubraSim.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds the simulated recorder's scenario. It has four named channels and one admin user.
// Channels 0 and 1 hold one second of recording on each side of midnight between 20261213 and
// 20261214. The backup stream comes from a fixture file played at 5 fps.
std::string scenario()
{
    std::string s = R"({"device": {"protocol": "5aa5", "model": "ZR-0400", "db_version": "0x0620",
        "num_cam": 4, "channels": [{"name": "Gate"}, {"name": "Hall"}, {"name": "Yard"},
        {"name": "Dock"}], "users": [{"id": "admin", "password": "admin", "rights": 31}]},
        "recordings": {"dates": [
        {"date": 20261213, "record": {"0": ["23:59:58-23:59:59"], "1": ["23:59:58-23:59:59"]}},
        {"date": 20261214, "record": {"0": ["00:00:00-00:00:01"], "1": ["00:00:00-00:00:01"]}}]},
        "backup": {"fixture": ")";
    // The fixture path is spliced between two raw strings so the compile-time directory lands
    // inside the JSON "fixture" string value.
    s += ZUX2_FIXTURE_DIR "/cif_25fps.h264";
    s += R"(", "fps": 5, "info": {"ref_fps": 5, "rates": [5000, 2000], "widths": [352, 704],
        "heights": [288, 576], "ac": "0x08000000", "ac_rate": 8000}}})";
    return s;
}

TEST(DownloadBackupSimTest, AviBackupThroughTheLibrary)
{
    zux2test::CZubraSim sim(scenario());
    ASSERT_TRUE(sim.ok());
    QTemporaryDir dir;
    CDownload engine;
    // Whatever site id is requested, the reader fills a record pointing at the simulator's local
    // port. It uses the admin/admin credentials the scenario's user has.
    engine.setSiteReader([&](int id, SITE_DB_ITEM* site) {
        site->id = id;
        site->modelgroup = 4;
        site->port = sim.port();
        std::strcpy(site->ip, "127.0.0.1");
        std::strcpy(site->userid, "admin");
        std::strcpy(site->password, "admin");
        return true;
    });
    std::vector<int> states;
    std::vector<int> positions;
    std::vector<QString> errors;
    QObject::connect(&engine, &CDownload::signalCurrentState, [&](int s) { states.push_back(s); });
    QObject::connect(&engine, &CDownload::signalCurrentPos, [&](int p) { positions.push_back(p); });
    QObject::connect(&engine, &CDownload::signalDownloadError,
                     [&](const QString& m, bool) { errors.push_back(m); });
    // Times are HHMMSS, so 235958 is 23:59:58 and 1 is 00:00:01. The span crosses midnight, and
    // mask 0x3 selects channels 0 and 1, the two with recordings.
    DOWNLOADPARAM p;
    p.siteId = 3;
    p.fromDate = 20261213;
    p.fromTime = 235958;
    p.toDate = 20261214;
    p.toTime = 1;
    p.channelMask = 0x3;
    p.targetPath = dir.path();
    p.fileType = DOWNLOADPARAM::FILETYPE_AVI;
    engine.start(&p);
    // Waits up to 180000 ms (three minutes) for the first state or error signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.empty() || !errors.empty(); }, 180000));
    EXPECT_TRUE(errors.empty());
    // Success means no error, exactly one state signal with value 1, and a last progress position
    // of 100.
    EXPECT_EQ(states, std::vector<int>{1});
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 100);
    engine.stop();

    const QStringList avis = QDir(dir.path()).entryList({"*.avi"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(avis.isEmpty());
    for (const QString& name : avis) {
        QByteArray out;
        // With these options, ffprobe prints each stream's codec type on its own line without
        // keys. A zero exit plus a "video" line shows each AVI holds a readable video stream.
        EXPECT_EQ(zux2test::runProgram("ffprobe", {"-v", "error", "-show_entries",
                                                   "stream=codec_type", "-of", "csv=p=0",
                                                   dir.filePath(name)},
                                       &out),
                  0)
            << name.toStdString();
        EXPECT_TRUE(out.contains("video")) << name.toStdString() << out.toStdString();
    }
}

} // namespace
