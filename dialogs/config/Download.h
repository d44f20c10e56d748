#pragma once

#include <QObject>

// The download and backup engine of the main window. It has no work yet: the download dialog
// that drives it comes later; the window only owns one for its whole life.
class CDownload : public QObject
{
    Q_OBJECT
public:
    CDownload();
    ~CDownload() override;
};
