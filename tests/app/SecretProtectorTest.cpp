/*
 * Tests SecretProtector inside temporary homes, each of which has its own key file. It covers
 * round trips and the stored form, refusal of plain, tampered and other-key values, and how the
 * key file fares when a process is killed at each stage of making it. It also covers a key file
 * that is empty or the wrong size, and several processes making the key at once. Risky steps run
 * in child processes through runInChild or fork. The parent then checks the key file left behind
 * and stores and reads a site password through CDBManager.
 */
#include "app/SecretProtector.h"
#include "app/Base64.h"
#include "app/storage/DBManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

TEST(SecretProtector, RoundTripAndForm)
{
    zux2test::CTempHome home;
    const QString plain = QString::fromUtf8("pa:ss wörd 517342");
    const QString stored = SecretProtector::protect(plain);
    ASSERT_TRUE(SecretProtector::isProtected(stored));
    EXPECT_FALSE(stored.contains(plain));
    EXPECT_FALSE(stored.contains(encodeBase64(plain)));
    // Two protections of the same value differ, so equal secrets cannot be spotted by comparing
    // stored strings.
    EXPECT_NE(SecretProtector::protect(plain), stored) << "each value has its own nonce";

    QString back;
    ASSERT_TRUE(SecretProtector::unprotect(stored, &back));
    EXPECT_EQ(back, plain);

    // The key file exists after the first protect and has no group or other read or write bits.
    const QFileInfo key(SecretProtector::keyFile());
    EXPECT_TRUE(key.exists());
    EXPECT_EQ(key.permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST(SecretProtector, RefusesOtherFormsAndTampering)
{
    zux2test::CTempHome home;
    QString back = "junk";
    EXPECT_FALSE(SecretProtector::unprotect(encodeBase64("secret"), &back));
    // A failed unprotect also clears the output, so the earlier "junk" does not survive.
    EXPECT_TRUE(back.isEmpty());
    // The marker counts only as plain text at the start, not once it is encoded.
    EXPECT_FALSE(SecretProtector::isProtected(encodeBase64("ZXP1:secret")));

    QString stored = SecretProtector::protect("secret");
    // Flip a whole byte in the middle (the last Base64 characters may carry only padding bits).
    const int at = int(strlen(SecretProtector::kMarker)) + 8;
    // Replacing with A, or with B when it already is A, always changes the character.
    stored[at] = stored[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(SecretProtector::unprotect(stored, &back));

    const QString good = SecretProtector::protect("secret");
    {
        // Another home has another key, so the value cannot be read while it is active. Once it
        // goes, the first home's key reads it again.
        zux2test::CTempHome otherAccount; // another key: cannot be read there
        EXPECT_FALSE(SecretProtector::unprotect(good, &back));
    }
    EXPECT_TRUE(SecretProtector::unprotect(good, &back));
    EXPECT_EQ(back, "secret");
}

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A site with a password stored and read back through a database of the temporary home, as the
// program does on its next start.
void expectSitePasswordRoundTrip(const zux2test::CTempHome& home, const char* password)
{
    CDBManager db;
    db.open((home.path() + "/zux2.db").toUtf8().constData());
    ASSERT_TRUE(db.isOpen()) << db.openError().toStdString();
    GROUP_DB_ITEM group;
    copyDBText(group.name, QStringLiteral("g"));
    const qint64 groupId = db.insertGroup(&group);
    ASSERT_GT(groupId, 0);
    SITE_DB_ITEM site;
    site.group_id = static_cast<int>(groupId);
    copyDBText(site.name, QStringLiteral("gate"));
    // The password goes in through insertSite and must come back unchanged through selectSite.
    copyDBText(site.password, QString::fromUtf8(password));
    const qint64 id = db.insertSite(&site);
    ASSERT_GT(id, 0) << "the site with a password was not stored";
    SITE_DB_ITEM back;
    ASSERT_TRUE(db.selectSite(id, &back));
    EXPECT_STREQ(back.password, password);
}

// Lists files in the key's folder named after the key with ".new-" and any suffix.
QStringList leftovers(const QString& keyPath)
{
    const QFileInfo info(keyPath);
    return QDir(info.absolutePath()).entryList({info.fileName() + ".new-*"}, QDir::Files);
}

} // namespace

TEST(SecretProtector, AKillWhileTheKeyIsMadeLeavesNoKeyOrAWholeOne)
{
    using SecretProtector::KeyStage;
    const struct
    {
        const char* name;
        KeyStage stage;
        bool keyLeft;
    } cases[] = {
        {"made, nothing written", KeyStage::TempCreated, false},
        {"written, not in place", KeyStage::TempWritten, false},
        {"in place", KeyStage::Linked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zux2test::CTempHome home;
        const QString key = SecretProtector::keyFile();
        const KeyStage stage = c.stage;
        // The child installs a hook that kills it with SIGKILL when key making reaches the chosen
        // stage, so the key is never finished in that run.
        const int status = zux2test::runInChild([stage] {
            SecretProtector::setStageHook([stage](KeyStage reached) {
                if (reached == stage)
                    ::raise(SIGKILL);
            });
            SecretProtector::protect("never stored");
            return 0;
        });
        // The child must have died of SIGKILL, which proves the hook reached its stage.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (c.keyLeft) {
            // Once linked into place the key is whole, 32 bytes.
            EXPECT_EQ(fileBytes(key).size(), 32);
        } else {
            // Before linking, nothing may stand under the key's name.
            EXPECT_FALSE(QFileInfo::exists(key)) << "a key file that is not whole";
        }
        // The next start: the key is had (the killed one's leftovers go) and passwords keep.
        expectSitePasswordRoundTrip(home, "pw 1");
        EXPECT_EQ(fileBytes(key).size(), 32);
        EXPECT_TRUE(leftovers(key).isEmpty()) << leftovers(key).join(",").toStdString();
    }
}

TEST(SecretProtector, AnEmptyKeyFileIsReplaced)
{
    zux2test::CTempHome home;
    QDir().mkpath(home.dataPath());
    writeFile(SecretProtector::keyFile(), QByteArray());
    expectSitePasswordRoundTrip(home, "pw 2");
    EXPECT_EQ(fileBytes(SecretProtector::keyFile()).size(), 32);
    // Replacing an empty key file loses no secret, so no notice is left to tell.
    EXPECT_TRUE(SecretProtector::takeNotice().isEmpty()) << "nothing was lost with an empty key";
}

TEST(SecretProtector, AKeyFileOfTheWrongSizeIsKeptAsideAndTold)
{
    zux2test::CTempHome home;
    QDir().mkpath(home.dataPath());
    const QString key = SecretProtector::keyFile();
    writeFile(key, "damaged");
    // Drains any notice from earlier tests in this process, so the check below sees only this one.
    SecretProtector::takeNotice(); // from earlier tests of this program
    EXPECT_TRUE(SecretProtector::prepareKey());
    EXPECT_EQ(fileBytes(key).size(), 32);
    // The wrong-size key is moved to ".damaged" unchanged, not deleted.
    EXPECT_EQ(fileBytes(key + ".damaged"), "damaged") << "the damaged key is kept";
    const QString notice = SecretProtector::takeNotice();
    EXPECT_TRUE(notice.contains(key + ".damaged")) << notice.toStdString();
    // A notice is handed out once; the next call gets nothing.
    EXPECT_TRUE(SecretProtector::takeNotice().isEmpty()) << "told once";
    expectSitePasswordRoundTrip(home, "pw 3");

    // A second damaged key gets a name of its own; the first stays.
    SecretProtector::setKeyFile(key); // as a new start: the key is read again
    writeFile(key, "damaged again");
    EXPECT_TRUE(SecretProtector::prepareKey());
    SecretProtector::setKeyFile(QString());
    EXPECT_EQ(fileBytes(key + ".damaged"), "damaged");
    // ".damaged" is taken, so the second damaged key goes to ".damaged-2".
    EXPECT_EQ(fileBytes(key + ".damaged-2"), "damaged again");
    EXPECT_TRUE(SecretProtector::takeNotice().contains(key + ".damaged-2"));
}

TEST(SecretProtector, ProcessesStartingTogetherShareOneKey)
{
    zux2test::CTempHome home;
    // Children block reading this pipe until the parent closes the write end. The read then
    // returns end of file in all of them at once, so they race to make the key.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    constexpr int kProcesses = 4;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each waits until all are made, then all make or read the key at once.
            ::close(go[1]);
            char c;
            // A read cut off by a signal is retried, so the child waits for end of file.
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            QFile out(home.path() + "/out-" + QString::number(i));
            if (!out.open(QIODevice::WriteOnly))
                ::_exit(2);
            out.write(SecretProtector::protect("shared").toLatin1());
            out.close();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[1]);
    ::close(go[0]);
    for (std::size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(i);
        int status = 0;
        ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        QString plain;
        // Every child's output must open with the key the parent now reads, so all four used one
        // key.
        EXPECT_TRUE(SecretProtector::unprotect(
            QString::fromLatin1(fileBytes(home.path() + "/out-" + QString::number(int(i)))),
            &plain))
            << "protected with a key that is not the one kept";
        EXPECT_EQ(plain, "shared");
    }
}
