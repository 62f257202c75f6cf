#include "views/chat/diagrams/DiagramModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace qelt::diagrammodule {

QStringList folders(const QString &applicationFolder)
{
    const QString overridden = qEnvironmentVariable("QELT_MODULE_DIR");
    if (!overridden.isEmpty())
        return {QDir::cleanPath(overridden)};
    return {QDir::cleanPath(applicationFolder + QStringLiteral("/lib/qelt")),
            QDir::cleanPath(applicationFolder + QStringLiteral("/../lib/qelt"))};
}

Loaded load(const QStringList &folders)
{
    QStringList errors;
    for (const QString &folder : folders) {
        QLibrary library(folder + u'/' + QLatin1String(kDiagramModuleFileName));
        if (!library.load()) {
            errors << library.errorString();
            continue;
        }
        // QLibrary leaves the module loaded when it goes.
        if (auto factory = reinterpret_cast<DiagramBrowserFactory>(library.resolve(kDiagramBrowserFactoryName)))
            return {factory, {}};
        errors << library.errorString();
    }
    return {nullptr, errors.join(QStringLiteral("; "))};
}

DiagramBrowserFactory factory()
{
    static const DiagramBrowserFactory loaded = [] {
        const Loaded module = load(folders(QCoreApplication::applicationDirPath()));
        if (!module.factory)
            qWarning("The diagram renderer is not available: %s", qPrintable(module.error));
        return module.factory;
    }();
    return loaded;
}

} // namespace qelt::diagrammodule
