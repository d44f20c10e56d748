/*
 * Checks that each kLayoutIcons path loads as a non-null QPixmap, and names any failing icon.
 */
#include "app/ProcessObjects.h"

#include <QPixmap>

#include <gtest/gtest.h>

TEST(ProcessObjects, EveryLayoutIconIsBuiltIn)
{
    for (const char* icon : kLayoutIcons)
        EXPECT_FALSE(QPixmap(QString::fromLatin1(icon)).isNull()) << icon;
}
