#pragma once

#include <QString>

// Where the program keeps its data: the folder "ZUX2" below the user's home folder.
namespace AppPaths {

constexpr const char* kAppFolderName = "ZUX2";
constexpr const char* kSettingsFileName = "config.ini";
constexpr const char* kAccountFileName = "acc.ini";
constexpr const char* kDatabaseFileName = "zux2.db";

QString dataFolder();                              // <home>/ZUX2
QString userFolder(const QString& userName);       // <home>/ZUX2/<user>
QString userSettingsFile(const QString& userName); // <home>/ZUX2/<user>/config.ini
QString databaseFile(const QString& userName);     // <home>/ZUX2/<user>/zux2.db
QString accountFile();                             // <home>/ZUX2/acc.ini
QString dumpFolder();                              // <home>/ZUX2/dump
QString logFolder();                               // <home>/ZUX2/log
QString emapFolder();                              // <home>/ZUX2/emap

// A user name becomes a folder name; refuse what would leave the data folder or is not a plain
// name ("/", "\\", "..", control characters, empty). Returns an empty text when the name is fine,
// else the reason to show.
QString checkUserName(const QString& userName);

} // namespace AppPaths
