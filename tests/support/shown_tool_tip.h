#pragma once

// The text of the tool tip a Qt Quick window shows on its overlay, empty when it shows none.
// Header only: the programs that include it link Qt Quick.

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace bl::test {

inline QString shown_tool_tip(QQuickWindow* view)
{
    QList<QQuickItem*> queue{view->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* i = queue.takeFirst();
        if (i->inherits("QQuickPopupItem") && i->isVisible() && i->parent() && i->parent()->inherits("QQuickToolTip"))
            return i->parent()->property("text").toString();
        queue += i->childItems();
    }
    return {};
}

}  // namespace bl::test
