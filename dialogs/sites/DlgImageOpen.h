#pragma once

#include "ui_DlgImageOpen.h"

#include <QDialog>
#include <QString>

// The map picture chooser: a file dialog behind "FileOpen" and a preview of the chosen picture.
// A file that the picture checks refuse (EmapImageFile) is named in an "Information" box and is
// not taken: the choice stays what it was and refused() tells the editor to keep its picture.
class CDlgImageOpen : public QDialog, public Ui_ImageOpenDialog
{
    Q_OBJECT
public:
    CDlgImageOpen(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    QString imagePath() const { return m_path; }
    // Whether the last file chosen was refused.
    bool refused() const { return m_refused; }
    // What the file dialog's answer leads to: the path (empty for none) checked and previewed.
    void choose(const QString& path);

public slots:
    void slotFileOpen();

private:
    QString m_path;
    bool m_refused = false;
};
