// Capture and print of the wall, the MP4 export toggle, floating live windows.
#include "mainwindow/Kelvo.h"

#include "app/Configuration.h"
#include "app/MessageBox.h"
#include "dialogs/config/DlgCaptureMessage.h"
#include "mainwindow/CapturePage.h"
#include "videowall/DisplayFrame.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolBar>

#include <algorithm>

namespace {

// The memo dialog's and the floating windows' own window hints.
constexpr Qt::WindowFlags kMemoFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
// Frameless on Linux: the frame draws its own caption.
constexpr Qt::WindowFlags kFloatingFlags =
    Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::FramelessWindowHint;

// The preview's tool-bar entries at positions 10 to 19, as the list stood before.
void trimPreviewToolBar(QPrintPreviewDialog* preview)
{
    auto* bar = preview->findChild<QToolBar*>();
    if (!bar)
        return;
    const QList<QAction*> actions = bar->actions();
    for (int i = 10; i < 20 && i < actions.size(); ++i)
        bar->removeAction(actions[i]);
}

} // namespace

bool Kelvo::runCaptureMemo(QString* memo)
{
    if (askCaptureMemo)
        return askCaptureMemo(memo);
    CDlgCaptureMessage dialog(this, kMemoFlags);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *memo = dialog.memo();
    return true;
}

void Kelvo::slotMultiScreen()
{
    QString title;
    CDisplayFrame* frame = newLiveFrame(kelvolimits::kFloatingCells, -1,
                                        SLOT(slotMultiScreenContextMenu(QPoint)), &title);
    if (!frame)
        return;
    // Closing the window ends the frame; its destruction takes it out of frameList.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    if (currentFrame)
        currentFrame->setActive(false);
    currentFrame = frame;
    currentFrame->setActive(true);
    if (frame->screenManager())
        frame->setAspectMode(g_Configuration.aspectMode);
    frame->setFloating(true);
    frame->setTabIndex(-1);
    frame->setParent(this, kFloatingFlags);
    frame->setMinimumSize(kelvolimits::kFloatingWidth, kelvolimits::kFloatingHeight);
    frame->setGeometry(kelvolimits::kFloatingX, kelvolimits::kFloatingY,
                       kelvolimits::kFloatingWidth, kelvolimits::kFloatingHeight);
    frame->setWindowTitle(title);
    frame->show();
    updateGeometry();
    updateWindowState(true);
}

void Kelvo::slotPrint()
{
    // A picture of the playback page is recorded video; a live one asks nothing.
    if (!playbackPermitted())
        return;
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    trimPreviewToolBar(&preview);
    QString memo;
    if (!runCaptureMemo(&memo))
        return;
    printText = memo;
    preview.setWindowFlags(preview.windowFlags() | Qt::Window);
    connect(&preview, SIGNAL(paintRequested(QPrinter*)), this, SLOT(printPreview(QPrinter*)));
    if (runPrintPreview)
        runPrintPreview(&preview);
    else
        preview.exec();
}

void Kelvo::printPreview(QPrinter* printer)
{
    if (!printer || !printer->isValid() || !currentFrame)
        return;
    const QImage picture = currentFrame->grabPicture();
    const QSize frameSize = currentFrame->pictureArea().size();
    QPainter painter;
    if (!painter.begin(printer))
        return;
    const QRect page = painter.viewport();
    const int usable = int(page.height() * 0.9);
    const QRect area = capturepage::printPictureArea(frameSize, page);
    // Frame pixels map onto the picture area.
    painter.setViewport(area);
    painter.setWindow(QRect(QPoint(0, 0), frameSize));
    painter.drawImage(QPoint(10, 10), picture);

    const QRect text(page.left(), page.top(), page.width(), usable);
    painter.setViewport(text);
    painter.setWindow(text);
    painter.setPen(Qt::black);
    painter.setFont(capturepage::memoFont(20));
    const QFontMetrics metrics = painter.fontMetrics();
    int baseline = page.top() + 15 * metrics.height() + area.height() + 10;
    // Below a tall picture that line lies past the paper's edge: the memo then ends the page.
    baseline = std::min(baseline, page.top() + page.height() - metrics.descent());
    painter.drawText(QPoint(page.left() + 10, baseline), printText);
    painter.end();
}

void Kelvo::slotVideoExport()
{
    if (!currentFrame)
        return;
    if (currentFrame->isRecording()) {
        currentFrame->stopRecord();
        return;
    }
    // Exporting what a playback frame plays copies recorded video out, as a download does.
    if (!playbackPermitted())
        return;
    QString error;
    if (!capturepage::makeCaptureFolder(g_Configuration.capturePath, &error)) {
        showMessageBox(1, tr("Information"), tr("Video export failed. : ") + error);
        return;
    }
    currentFrame->startRecord(g_Configuration.capturePath.toLocal8Bit().toStdString());
}

void Kelvo::slotCaptureScreen()
{
    if (!currentFrame || !playbackPermitted())
        return;
    // The picture as it stood when asked, before the memo dialog covers anything.
    const QImage picture = currentFrame->grabPicture();
    QString memo;
    if (!runCaptureMemo(&memo))
        return;
    const QImage image = capturepage::composeCapture(picture, memo);
    const capturepage::SavedCapture saved =
        capturepage::saveCapture(image, g_Configuration.capturePath, QDateTime::currentDateTime());
    if (saved.ok)
        showMessageBox(1, tr("Information"), tr("Capture a screen sucessfully. : ") + saved.path);
    else
        showMessageBox(1, tr("Information"), tr("Capture a screen failed. : ") + saved.error);
}
