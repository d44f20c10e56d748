/*
 * Fills a combo box with the model-group entries in table order, each showing its translated text
 * and carrying its group number as item data, then selects the first entry, "All", which carries
 * 0.
 */
#include "dialogs/sites/ModelGroupChooser.h"

#include <QComboBox>
#include <QCoreApplication>

const ModelGroupEntry kModelGroupEntries[kModelGroupEntryCount] = {
    {QT_TRANSLATE_NOOP("Dialog", "All"), 0},
    {QT_TRANSLATE_NOOP("Dialog", "Alder-HD Series"), 5},
    {QT_TRANSLATE_NOOP("Dialog", "Alder Series"), 1},
    {QT_TRANSLATE_NOOP("Dialog", "Birch / Krell2 Series"), 2},
    {QT_TRANSLATE_NOOP("Dialog", "Cedar Series"), 3},
};

void fillModelGroupChooser(QComboBox* chooser)
{
    chooser->clear();
    for (const ModelGroupEntry& entry : kModelGroupEntries)
        chooser->addItem(QCoreApplication::translate("Dialog", entry.text), entry.data);
    chooser->setCurrentIndex(0);
}
