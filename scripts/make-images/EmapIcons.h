#pragma once

#include <QString>

// The e-map editor's tool pictures (24 x 24) under folder: view and edit mode, add, delete and
// save a map, open its picture, a link to another map and removing an icon. False when a file
// cannot be written.
bool makeEmapIcons(const QString& folder);
