#pragma once

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

// Answers the message boxes that code under test shows: when a QMessageBox appears it records the
// box and presses the chosen button (or, for a modeless box, leaves it open).
class CModalAnswer : public QObject
{
public:
    explicit CModalAnswer(QMessageBox::StandardButton button = QMessageBox::Ok) : m_button(button)
    {
        qApp->installEventFilter(this);
    }
    ~CModalAnswer() override { qApp->removeEventFilter(this); }

    QStringList titles;
    QStringList texts;
    QStringList styleSheets;
    QList<Qt::WindowFlags> flags;
    QList<int> widths;
    QList<bool> modal;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* box = qobject_cast<QMessageBox*>(o);
        if (box && e->type() == QEvent::Show && !m_seen.contains(box)) {
            m_seen.append(box);
            // A later box may be made at the same address: forget this one when it goes.
            connect(box, &QObject::destroyed, this, [this, box] { m_seen.removeAll(box); });
            titles << box->windowTitle();
            texts << box->informativeText();
            styleSheets << box->styleSheet();
            flags << box->windowFlags();
            widths << box->sizeHint().width();
            modal << box->isModal();
            if (box->isModal()) {
                QMessageBox::StandardButton b = m_button;
                QTimer::singleShot(0, box, [box, b] {
                    if (QAbstractButton* button = box->button(b))
                        button->click();
                    else
                        box->reject();
                });
            }
        }
        return false;
    }

private:
    QMessageBox::StandardButton m_button;
    QList<QObject*> m_seen;
};
