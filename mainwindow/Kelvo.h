#pragma once

#include <QMainWindow>

// The main window. Its constructor loads the settings into g_Configuration (the account store,
// then the current user's settings file), creates the data folders, readies the key of the stored
// passwords and opens the user's database; closing it saves the settings. What went wrong while
// starting is told to the operator once the event loop runs; without its database the program
// closes after saying so.
class Kelvo : public QMainWindow
{
    Q_OBJECT
public:
    // The parent is not used: the main window has none.
    explicit Kelvo(QWidget* parent = nullptr);
    ~Kelvo() override;

    // Writes every setting back: the user's config.ini and the account store's options and slots.
    void saveSettings();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void loadSettings();
    void createFolders();
    void openDatabase();
    void reportStartupProblems();

    bool m_userFolderOk = false; // the current user's name is usable as a folder name
    QString m_databaseError;     // why the database could not be opened; empty when it was
};
