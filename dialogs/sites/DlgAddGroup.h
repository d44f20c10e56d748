#pragma once

#include "app/DragMover.h"
#include "ui_DlgAddGroup.h"

#include <QDialog>
#include <QVector>

struct GROUP_DB_ITEM;

// Asks for a group's name, empty to add one or prefilled to rename. An empty name is refused; a
// name some group already has is reported and then accepted. The caller reads leName, trimmed,
// and stores the group.
class CDlgAddGroup : public QDialog, public Ui_AddGroupDialog
{
    Q_OBJECT
public:
    // groups: the caller's list, only read, which must outlive the dialog.
    CDlgAddGroup(const QVector<GROUP_DB_ITEM*>* groups, QWidget* parent = nullptr,
                 Qt::WindowFlags flags = Qt::WindowFlags());

    void accept() override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void showNotice(const QString& text);

    const QVector<GROUP_DB_ITEM*>* groups;
    CDragMover m_drag; // offset (-1, -1 until the first press) and pressed flag
};
