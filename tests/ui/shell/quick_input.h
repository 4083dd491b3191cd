#pragma once

// Driving a real Qt Quick window the way a user does: find an item by its objectName, click it with
// the mouse at its centre, press keys, and read what the window shows.

#include "support/event_loop.h"

#include <QFileInfo>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace bl::test {

// Searched in the visual item tree: items a Repeater makes, and the items of popups (on the
// window's overlay), are not Qt children of the items around them.
inline QQuickItem* find_item(QQuickWindow* window, const char* object_name)
{
    const QString name = QString::fromLatin1(object_name);
    QList<QQuickItem*> queue{window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        if (item->objectName() == name)
            return item;
        queue += item->childItems();
    }
    return nullptr;
}

// The delegate a ListView shows for row `index`, scrolled wholly into the view; null while there is
// none. A list rebuilds its delegates whenever its model is replaced and makes rows past its edge
// ahead of time: those carry the same objectName but stand unplaced and take no input until the
// view places them, so a search by name can find a row the user cannot click.
inline QQuickItem* shown_row(QQuickWindow* window, const char* list_name, int index)
{
    QQuickItem* list = find_item(window, list_name);
    if (!list)
        return nullptr;
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 4 /* ListView.Contain */));
    QQuickItem* row = nullptr;
    if (!QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index)) || !row ||
        !row->isVisible() || row->width() <= 0 || row->height() <= 0)
        return nullptr;
    const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    return view.contains(row->mapRectToScene(QRectF(0, 0, row->width(), row->height()))) ? row : nullptr;
}

// A click on the middle of the row the list shows for `index`, once it is shown and enabled.
inline ::testing::AssertionResult click_row(QQuickWindow* window, const char* list_name, int index)
{
    QQuickItem* row = nullptr;
    if (!wait_until([&] {
            row = shown_row(window, list_name, index);
            return row && row->isEnabled();
        }))
        return ::testing::AssertionFailure() << "row " << index << " of " << list_name << " is not shown";
    const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return ::testing::AssertionSuccess();
}

// The texts a row shows, in the order of its items.
inline QStringList shown_texts(QQuickItem* row)
{
    QStringList out;
    QList<QQuickItem*> queue{row};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        if (item->inherits("QQuickText") && item->isVisible())
            out << item->property("text").toString();
        queue = item->childItems() + queue;
    }
    return out;
}

// Waits until the window has drawn a frame asked for by this call. Every frame lays the items out
// before it draws them, so what the user would see, and click, has settled. (The test windows draw
// on the thread that calls this, so no frame is half-way through meanwhile.)
inline bool drawn(QQuickWindow* window)
{
    auto swapped = std::make_shared<std::atomic<bool>>(false);
    const QMetaObject::Connection c = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [swapped] { *swapped = true; }, Qt::DirectConnection);
    window->update();
    const bool ok = wait_until([&] { return swapped->load(); });
    QObject::disconnect(c);
    return ok;
}

// A click on the row the list shows for `index` with `meanwhile` run between the press and the
// release, and a frame drawn before the release, as when a value reaches the window while the
// operator holds the button down.
inline ::testing::AssertionResult click_row_during(QQuickWindow* window, const char* list_name, int index,
                                                   const std::function<void()>& meanwhile)
{
    QQuickItem* row = nullptr;
    if (!wait_until([&] {
            row = shown_row(window, list_name, index);
            return row && row->isEnabled();
        }))
        return ::testing::AssertionFailure() << "row " << index << " of " << list_name << " is not shown";
    const QPoint centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre);
    meanwhile();
    const bool drew = drawn(window);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, centre);
    if (!drew)
        return ::testing::AssertionFailure() << "the window drew nothing between the press and the release";
    return ::testing::AssertionSuccess();
}

// Shows the window and waits until it can take input.
inline bool expose(QQuickWindow* window)
{
    if (!window->isVisible())
        window->show();
    window->requestActivate();
    return wait_until([&] { return window->isExposed(); });
}

// Loads the QML file into the view and shows it; the QML errors when it does not load.
inline ::testing::AssertionResult load_and_show(QQuickView* view, const QString& file)
{
    view->setSource(QUrl::fromLocalFile(file));
    if (view->status() != QQuickView::Ready) {
        QString errors;
        for (const auto& e : view->errors())
            errors += e.toString() + "\n";
        return ::testing::AssertionFailure() << errors.toStdString();
    }
    if (!expose(view))
        return ::testing::AssertionFailure() << "window not exposed";
    return ::testing::AssertionSuccess();
}

// True when the item is shown, enabled and the click reached the window.
inline ::testing::AssertionResult click(QQuickWindow* window, const char* object_name)
{
    QQuickItem* item = find_item(window, object_name);
    if (!item)
        return ::testing::AssertionFailure() << "no item " << object_name;
    if (!item->isVisible() || !item->isEnabled())
        return ::testing::AssertionFailure() << object_name << " is hidden or disabled";
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return ::testing::AssertionSuccess();
}

// The item's rectangle in the window's grabbed image (device pixels).
inline QRect image_rect(QQuickWindow* window, QQuickItem* item)
{
    const qreal dpr = window->effectiveDevicePixelRatio();
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRect(QPoint(int(r.left() * dpr), int(r.top() * dpr)),
                 QPoint(int(r.right() * dpr) - 1, int(r.bottom() * dpr) - 1));
}

// Pixels inside `rect` of `img` for which `pred` holds.
template <typename Pred>
int count_pixels(const QImage& img, const QRect& rect, Pred pred)
{
    int n = 0;
    const QRect r = rect.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += pred(img.pixel(x, y)) ? 1 : 0;
    return n;
}

// The engine keeps its import paths in canonical form.
inline bool has_import_path(const QQmlEngine& engine, const QString& dir)
{
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    for (const QString& path : engine.importPathList())
        if (path == dir || path == canonical)
            return true;
    return false;
}

inline bool is_light(QRgb px) { return qRed(px) > 200 && qGreen(px) > 200 && qBlue(px) > 200; }

// Clicks the entry with this text in an open combo box's popup; the entries carry no objectName.
inline ::testing::AssertionResult click_popup_entry(QQuickWindow* window, const char* combo, const QString& text)
{
    QQuickItem* target = nullptr;
    wait_until([&] {
        QList<QQuickItem*> queue{window->contentItem()};
        while (!queue.isEmpty() && !target) {
            QQuickItem* i = queue.takeFirst();
            if (i->inherits("QQuickAbstractButton") && i->property("text").toString() == text && i->isVisible() &&
                i->width() > 0 && i->objectName().isEmpty())
                target = i;
            queue += i->childItems();
        }
        return target != nullptr;
    });
    if (!target)
        return ::testing::AssertionFailure() << "no entry " << text.toStdString() << " in " << combo;
    if (!drawn(window))  // the popup laid out where the user sees it
        return ::testing::AssertionFailure() << "the popup of " << combo << " was never drawn";
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return ::testing::AssertionSuccess();
}

// Presses each key of `text` on the window.
inline void type(QQuickWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Waits until the item is shown and has kept its place for a while: layouts settle after a change.
inline bool at_rest(QQuickWindow* window, const char* name)
{
    QRectF last;
    int still = 0;
    return wait_until([&] {
        QQuickItem* item = find_item(window, name);
        if (!item || !item->isVisible() || item->width() <= 0)
            return false;
        const QRectF now = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        still = now == last ? still + 1 : 0;
        last = now;
        spin(std::chrono::milliseconds(25));
        return still >= 4;
    });
}

// Replaces a field's text as a user does, ending with Enter.
inline ::testing::AssertionResult type_into(QQuickWindow* window, const char* field, const QString& text)
{
    if (!wait_until([&] {
            QQuickItem* i = find_item(window, field);
            return i && i->isVisible() && i->width() > 0;
        }))
        return ::testing::AssertionFailure() << field << " never shown";
    if (!at_rest(window, field))
        return ::testing::AssertionFailure() << field << " never came to rest";
    auto clicked = click(window, field);
    if (!clicked)
        return clicked;
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Backspace);
    type(window, text);
    QTest::keyClick(window, Qt::Key_Return);
    return ::testing::AssertionSuccess();
}

// Opens a combo box and clicks the entry with this text in its popup.
inline ::testing::AssertionResult choose(QQuickWindow* window, const char* combo, const QString& text)
{
    if (!at_rest(window, combo))
        return ::testing::AssertionFailure() << combo << " never came to rest";
    auto clicked = click(window, combo);
    if (!clicked)
        return clicked;
    return click_popup_entry(window, combo, text);
}

// Qt's warnings while a page runs (binding errors, type errors in handlers), gathered so a test can
// say the page ran clean. One at a time.
class QtWarnings {
public:
    QtWarnings()
    {
        seen().clear();
        previous_ = qInstallMessageHandler(&QtWarnings::handle);
    }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;
    static QStringList& seen()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            seen() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

}  // namespace bl::test
