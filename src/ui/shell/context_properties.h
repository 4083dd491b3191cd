#pragma once

// Context properties as the shell hands them around: names with their objects, in the order they
// are published. A null object is published too, so QML sees the name as null.

#include <QObject>
#include <QQmlContext>
#include <QString>

#include <utility>
#include <vector>

namespace bl {

using ContextProperties = std::vector<std::pair<QString, QObject*>>;

// Sets each entry in order; a name published again replaces its value in the QML already loaded.
inline void publish_context_properties(QQmlContext* context, const ContextProperties& properties)
{
    for (const auto& [name, object] : properties)
        context->setContextProperty(name, object);
}

}  // namespace bl
