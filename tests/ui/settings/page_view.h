#pragma once

// A settings page's real QML in a window of its own, its `bridge` property set as the setup view
// sets it, driven by mouse and keys.

#include "ui/shell/registry.h"

#include "ui/shell/quick_input.h"

#include <QQmlContext>
#include <QQuickView>

#include <memory>
#include <string>

namespace bl::test {

struct PageView {
    std::unique_ptr<QQuickView> view;

    ::testing::AssertionResult load(const char* qml_file, QObject* bridge, QSize size = QSize(1400, 700))
    {
        view = std::make_unique<QQuickView>();
        qml_registry::configure_engine(view->engine());
        view->rootContext()->setContextProperty("uiTypography", qml_registry::typography_bridge());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(size);
        auto loaded = load_and_show(view.get(), qml_registry::assets_qml_dir() + "/brightloom/" + qml_file);
        if (!loaded)
            return loaded;
        view->rootObject()->setProperty("bridge", QVariant::fromValue(bridge));
        return ::testing::AssertionSuccess();
    }

    QQuickItem* item(const std::string& name) { return find_item(view.get(), name.c_str()); }
    QVariant prop(const std::string& name, const char* property)
    {
        QQuickItem* i = item(name);
        return i ? i->property(property) : QVariant();
    }
    ::testing::AssertionResult click(const std::string& name) { return bl::test::click(view.get(), name.c_str()); }
    bool shown(const std::string& name)
    {
        return wait_until([&] {
            QQuickItem* i = item(name);
            return i && i->isVisible() && i->width() > 0;
        });
    }
    // Brings a row of a list view into sight at its top, as scrolling there does.
    void scroll_to(const std::string& list, int row)
    {
        if (QQuickItem* view_item = item(list))
            QMetaObject::invokeMethod(view_item, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1));
    }
    // Replaces the text of a field and presses Enter, as a user types it.
    ::testing::AssertionResult type_into(const std::string& name, const QString& text)
    {
        if (!shown(name))
            return ::testing::AssertionFailure() << name << " never shown";
        auto clicked = click(name);
        if (!clicked)
            return clicked;
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
        QTest::keyClick(view.get(), Qt::Key_Return);
        return ::testing::AssertionSuccess();
    }
    // Opens a combo box and picks the entry with this text from its popup.
    ::testing::AssertionResult choose(const std::string& combo, const QString& text)
    {
        if (!shown(combo))
            return ::testing::AssertionFailure() << combo << " never shown";
        auto clicked = click(combo);
        if (!clicked)
            return clicked;
        auto picked = click_popup_entry(view.get(), combo.c_str(), text);
        if (!picked) {
            QStringList seen;
            QList<QQuickItem*> queue{view->contentItem()};
            while (!queue.isEmpty()) {
                QQuickItem* i = queue.takeFirst();
                if (i->inherits("QQuickAbstractButton"))
                    seen << i->property("text").toString();
                queue += i->childItems();
            }
            picked << "; seen " << seen.join(", ").toStdString();
        }
        return picked;
    }
};

}  // namespace bl::test
