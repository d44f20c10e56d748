#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

// The files of one download, all named after one base: the target without its extension, or,
// when any file the download may write under it is there already, the first of base(1),
// base(2), ... under which none is. The base is chosen before the first file. Each file is
// created exclusively; a name taken between the choice and the creation moves the whole set to
// the next free base (the files already written are renamed, never over anything), so that a
// set never mixes with another one. Used by one thread at a time.
class CDownloadFileSet
{
public:
    // Makes a file exclusively; false when it could not, errno EEXIST when that was because
    // something had the name.
    using Create = std::function<bool(const QString& path)>;
    // Told of each file of the set that was renamed: its tail and its new path.
    using Moved = std::function<void(const QString& tail, const QString& path)>;

    // stem: the target without its extension ("/d/clip"). tails: a regular expression of what
    // follows the base in the name of any file the download may write, extension included
    // ("(_\d{2,})?\.qof").
    CDownloadFileSet(const QString& stem, const QString& tails);

    void setTails(const QString& tails);
    // Called with a path just before it is created (tests use it to take the name first).
    void setBeforeCreate(std::function<void(const QString& path)> hook)
    {
        m_beforeCreate = std::move(hook);
    }
    void setMoved(Moved moved) { m_moved = std::move(moved); }

    // Chooses the base when none is chosen yet; tail: the file about to be made, looked at when
    // the folder cannot be listed. False when no base is free.
    bool choose(const QString& tail);
    // Makes the file base + tail with create; the path made, or empty when it could not be made
    // (then nothing of the set was changed, or the set could not move whole).
    QString create(const QString& tail, const Create& create);

    QString base() const { return m_base; } // empty until chosen
    QString path(const QString& tail) const { return m_base + tail; }

    // The part of a target that its files share ("/d/clip.qof" -> "/d/clip"), and its extension
    // (".qof"; empty unless the name ends in a dot and three other characters).
    static QString stemOf(const QString& target);
    static QString extensionOf(const QString& target);

private:
    // The first free base from candidate `from` on; empty when there is none.
    QString freeBase(int from, const QString& tail, int* number) const;
    // Moves the files written so far to the next free base; false when they stay where they are.
    bool moveOn(const QString& tail);

    QString m_stem;
    QRegularExpression m_tails;
    QString m_base;
    int m_number = -1;     // of the base chosen: 0 the stem itself
    QStringList m_written; // tails of the files made, in order
    std::function<void(const QString&)> m_beforeCreate;
    Moved m_moved;
};
