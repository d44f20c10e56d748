#pragma once

class QComboBox;

// One entry of a model-group chooser. The item data is the model group plus 1; "All" (0)
// stands for no family of its own.
struct ModelGroupEntry
{
    const char* text; // untranslated; shown through the "Dialog" translation context
    int data;
};

constexpr int kModelGroupEntryCount = 5;
// "All", "Alder-HD Series", "Alder Series", "Birch / Krell2 Series", "Cedar Series", in this
// order; TVT (model group 3) has no entry.
extern const ModelGroupEntry kModelGroupEntries[kModelGroupEntryCount];

// Replaces the chooser's entries with those above and selects "All".
void fillModelGroupChooser(QComboBox* chooser);

// The model group stored for an entry's item data (-1 for "All").
constexpr int modelGroupOfEntry(int data)
{
    return data - 1;
}
