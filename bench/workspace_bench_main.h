#pragma once

// The start of a benchmark program that runs the real workspace: a home folder of its own for the
// run (the workspace reads and writes the user's folders), the offscreen platform unless another
// is set, the application's names and QML types, then the benchmark's body (or the registered
// benchmarks).

#include "ui/shell/registry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

namespace bl::bench {

inline void run_in_workspace_app(int& argc, char** argv, const std::function<void()>& body)
{
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    for (const char* xdg : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        unsetenv(xdg);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Brightloom");
    QCoreApplication::setOrganizationName("Brightloom");
    bl::qml_registry::setup();
    body();
}

inline void run_workspace_benchmarks(int& argc, char** argv)
{
    run_in_workspace_app(argc, argv, [&] {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    });
}

}  // namespace bl::bench
