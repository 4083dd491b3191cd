// The yardstick of the start-up figure: the smallest Qt Quick program with a window of the main
// window's size, saying when its first frame is on screen the way the server does with
// BL_REPORT_FIRST_FRAME set.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <atomic>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { visible: true; width: 1280; height: 800; color: \"#0f1115\"\n"
                    "  Rectangle { anchors.centerIn: parent; width: 200; height: 40; color: \"#2a2f3a\" } }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    std::atomic<bool> reported{false};
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&reported] {
            if (!reported.exchange(true)) {
                std::fputs("first frame of the main window\n", stderr);
                std::fflush(stderr);
            }
        },
        Qt::DirectConnection);
    return QGuiApplication::exec();
}
