/*
 * Lets the operator pick a picture file and previews it. slotFileOpen asks for a path with Qt's
 * own, non-native file dialog and hands it to choose, which has EmapImageFile read and check the
 * file. A refused file leaves the earlier path and preview as they were and only sets the refused
 * mark. An accepted file, or an empty path from a cancelled dialog, becomes the new path and
 * replaces the preview scene.
 */
#include "dialogs/sites/DlgImageOpen.h"

#include "app/MessageBox.h"
#include "dialogs/sites/EmapImageFile.h"

#include <QFileDialog>
#include <QGraphicsScene>
#include <QPixmap>

CDlgImageOpen::CDlgImageOpen(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setupUi(this);
    connect(fileOpen, &QPushButton::clicked, this, &CDlgImageOpen::slotFileOpen);
}

void CDlgImageOpen::slotFileOpen()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Image File Open"), QStringLiteral("/"),
        tr("All Files(*.*);;Image Files(*.png *.jpg *.jpeg)"), nullptr,
        QFileDialog::DontUseNativeDialog);
    choose(path);
}

void CDlgImageOpen::choose(const QString& path)
{
    QImage image;
    if (!path.isEmpty()) {
        const EmapImageFile::Read read = EmapImageFile::read(path);
        if (!read.ok()) {
            m_refused = true;
            showMessageBox(1, tr("Information"), QStringLiteral("%1\n%2").arg(path, read.reason));
            return;
        }
        image = read.image;
    }
    // An empty path also lands here: it clears the refused mark, stores the empty path and shows
    // an empty scene.
    m_refused = false;
    m_path = path;
    auto* scene = new QGraphicsScene();
    // The picture is scaled to the view's current size with its aspect ratio kept, so a 1000x500
    // picture in a 400x400 view becomes 400x200.
    if (!image.isNull())
        scene->addPixmap(QPixmap::fromImage(image).scaled(imageView->width(), imageView->height(),
                                                          Qt::KeepAspectRatio,
                                                          Qt::FastTransformation));
    // The view does not own its scenes: the dialog does, and the one shown before goes now.
    scene->setParent(this);
    QGraphicsScene* old = imageView->scene();
    imageView->setScene(scene);
    delete old;
    imageView->show();
}
