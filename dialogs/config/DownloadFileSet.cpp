/*
 * Names and creates one download's files under a single shared base. choose fixes the base on
 * first use through freeBase, which tries the stem and then stem(1), stem(2) and so on. It rejects
 * a candidate when any listed name is that candidate followed by something the tails pattern
 * matches, or, when the folder cannot be listed, when a name the download uses is not free. When
 * create finds its name taken (EEXIST), moveOn picks a later base, renames every file written so
 * far and reports each move through m_moved.
 */
#include "dialogs/config/DownloadFileSet.h"

#include "app/FreeFileName.h"
#include "dialogs/config/DownloadLimits.h"

#include <QtGlobal>

#include <cerrno>

CDownloadFileSet::CDownloadFileSet(const QString& stem, const QString& tails) : m_stem(stem)
{
    setTails(tails);
}

void CDownloadFileSet::setTails(const QString& tails)
{
    // The anchors and group make the whole rest of a name match tails, alternatives included: with
    // "(_\d{2,})?\.qof", "_01.qof" matches but "x.qof" does not.
    m_tails = QRegularExpression(QStringLiteral("\\A(?:") + tails + QStringLiteral(")\\z"));
}

QString CDownloadFileSet::stemOf(const QString& target)
{
    return target.left(target.size() - extensionOf(target).size());
}

QString CDownloadFileSet::extensionOf(const QString& target)
{
    const int n = target.size();
    // "/d/clip.qof" gives ".qof"; "/d/.a/b" and "x.a.b" give empty, since their last three
    // characters hold a slash or a dot.
    if (n >= 5 && target[n - 4] == QLatin1Char('.')) {
        const QString ext = target.right(3);
        if (!ext.contains(QLatin1Char('/')) && !ext.contains(QLatin1Char('.')))
            return target.right(4);
    }
    return QString();
}

QString CDownloadFileSet::freeBase(int from, const QString& tail, int* number) const
{
    // With no slash, slash is -1, so the folder is empty and the name is the whole stem.
    const int slash = m_stem.lastIndexOf(QLatin1Char('/'));
    const QString folder = m_stem.left(slash + 1);
    const QString stemName = m_stem.mid(slash + 1);
    bool listed = false;
    const QStringList names = FreeFileName::entries(folder, &listed);
    for (int n = from; n < DownloadLimits::kNewFileNames; ++n) {
        const QString baseName =
            n == 0 ? stemName : stemName + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
        bool taken = false;
        if (listed) {
            // Every name the download may give a file counts, not only the first ones: a later
            // part of this download must not continue another one's parts.
            for (const QString& name : names) {
                // Base "clip" is not blocked by "clip(1).qof", because "(1).qof" does not match
                // the tails.
                if (name.startsWith(baseName) &&
                    m_tails.match(name.mid(baseName.size())).hasMatch()) {
                    taken = true;
                    break;
                }
            }
        } else {
            // A folder that cannot be read: at least the names this download holds or makes next.
            taken = !FreeFileName::isFree(folder + baseName + tail);
            for (int i = 0; !taken && i < m_written.size(); ++i)
                taken = !FreeFileName::isFree(folder + baseName + m_written[i]);
        }
        if (!taken) {
            *number = n;
            return folder + baseName;
        }
    }
    return QString();
}

bool CDownloadFileSet::choose(const QString& tail)
{
    // Once chosen, the base stays fixed; only moveOn changes it.
    if (!m_base.isEmpty())
        return true;
    int number = 0;
    m_base = freeBase(0, tail, &number);
    if (m_base.isEmpty()) {
        qDebug("Download: no free name for the files of %s", qUtf8Printable(m_stem + tail));
        return false;
    }
    m_number = number;
    if (m_base != m_stem)
        qDebug("Download: %s is taken; the download is written as %s",
               qUtf8Printable(m_stem + tail), qUtf8Printable(m_base + tail));
    return true;
}

bool CDownloadFileSet::moveOn(const QString& tail)
{
    int number = 0;
    // The search starts past the current number, so no earlier base is tried again.
    const QString next = freeBase(m_number + 1, tail, &number);
    if (next.isEmpty()) {
        qDebug("Download: no free name for the files of %s", qUtf8Printable(m_stem + tail));
        return false;
    }
    // The files already written go with the set, none of them over anything.
    for (int i = 0; i < m_written.size(); ++i) {
        if (FreeFileName::renameToFree(m_base + m_written[i], next + m_written[i]))
            continue;
        qDebug("Download: %s cannot be renamed to %s", qUtf8Printable(m_base + m_written[i]),
               qUtf8Printable(next + m_written[i]));
        // Renames back the files already moved, newest first, so the set stays whole under the old
        // base.
        while (--i >= 0)
            FreeFileName::renameToFree(next + m_written[i], m_base + m_written[i]);
        return false;
    }
    qDebug("Download: %s was taken while the download ran; its files are now named after %s",
           qUtf8Printable(m_base + tail), qUtf8Printable(next));
    m_base = next;
    m_number = number;
    if (m_moved) {
        for (const QString& written : m_written)
            m_moved(written, m_base + written);
    }
    return true;
}

QString CDownloadFileSet::create(const QString& tail, const Create& create)
{
    if (!choose(tail))
        return QString();
    for (int tries = 0; tries < DownloadLimits::kNewFileNames; ++tries) {
        const QString path = m_base + tail;
        if (m_beforeCreate)
            m_beforeCreate(path);
        // Cleared so that an EEXIST left over from before is not taken as the reason create
        // failed.
        errno = 0;
        if (create(path)) {
            // A tail is recorded only once its file exists, so moveOn renames only real files.
            m_written << tail;
            return path;
        }
        // Not taken: the file cannot be made there at all.
        if (errno != EEXIST || !moveOn(tail))
            return QString();
    }
    return QString();
}
