/*
 * Builds every data path by joining names with "/" below the home folder. It also vets a user name
 * before the name becomes a folder in userFolder and the paths built on it.
 */
#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>

namespace AppPaths {

QString dataFolder()
{
    return QDir::homePath() + "/" + kAppFolderName;
}

QString userFolder(const QString& userName)
{
    return dataFolder() + "/" + userName;
}

QString userSettingsFile(const QString& userName)
{
    return userFolder(userName) + "/" + kSettingsFileName;
}

QString databaseFile(const QString& userName)
{
    return userFolder(userName) + "/" + kDatabaseFileName;
}

QString accountFile()
{
    return dataFolder() + "/" + kAccountFileName;
}

QString dumpFolder()
{
    return dataFolder() + "/dump";
}

QString logFolder()
{
    return dataFolder() + "/log";
}

QString emapFolder()
{
    return dataFolder() + "/emap";
}

QString checkUserName(const QString& userName)
{
    if (userName.isEmpty())
        return QCoreApplication::translate("AppPaths", "The user name is empty.");
    // Any ".." anywhere is refused, so "a..b" fails too. A lone "." would name the data folder
    // itself.
    if (userName == "." || userName.contains("..") || userName.contains('/') ||
        userName.contains('\\'))
        return QCoreApplication::translate("AppPaths",
                                           "A user name cannot contain \"/\", \"\\\" or \"..\".");
    // Only characters of the Other_Control category, such as tab or newline, are refused here.
    for (QChar c : userName) {
        if (c.category() == QChar::Other_Control)
            return QCoreApplication::translate("AppPaths",
                                               "A user name cannot contain control characters.");
    }
    return QString();
}

} // namespace AppPaths
