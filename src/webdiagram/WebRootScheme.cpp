#include "webdiagram/WebRootScheme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace qelt::webrootscheme {

namespace {

// Each folder with the number of folderUrl() calls not yet forgotten.
QHash<QString, int> &servedFolders()
{
    static QHash<QString, int> folders;
    return folders;
}

bool registered()
{
    return QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme;
}

class Handler final : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QString path = job->requestMethod() == "GET" ? servedFile(job->requestUrl()) : QString();
        auto *file = new QFile(path, job);
        if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QByteArray type = QByteArrayLiteral("application/octet-stream");
        if (path.endsWith(QLatin1String(".js")))
            type = QByteArrayLiteral("text/javascript");
        else if (path.endsWith(QLatin1String(".html")))
            type = QByteArrayLiteral("text/html");
        job->reply(type, file);
    }
};

} // namespace

void registerScheme()
{
    if (registered())
        return;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Not a local scheme: a page of it (a diagram page) may load its library
    // from it, while the engine never lets it reach file: addresses; what
    // else it may load, its content security policy decides.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void install(QWebEngineProfile *profile)
{
    if (registered())
        profile->installUrlSchemeHandler(kScheme, new Handler(profile));
}

QUrl folderUrl(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (!registered() || canonical.isEmpty())
        return QUrl::fromLocalFile(QDir::cleanPath(folder) + u'/');
    ++servedFolders()[canonical];
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setPath(canonical == u"/" ? canonical : canonical + u'/');
    return url;
}

void forget(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const auto found = servedFolders().find(canonical);
    if (canonical.isEmpty() || found == servedFolders().end())
        return;
    if (--*found <= 0)
        servedFolders().erase(found);
}

QString servedFile(const QUrl &url)
{
    if (url.scheme() != QLatin1String(kScheme) || url.hasQuery() || url.hasFragment() || !url.host().isEmpty())
        return {};
    // Links and ".." resolved first: the file must lie inside a served folder.
    const QString file = QFileInfo(url.path()).canonicalFilePath();
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return {};
    const QHash<QString, int> &folders = servedFolders();
    for (auto it = folders.keyBegin(); it != folders.keyEnd(); ++it) {
        const QString &folder = *it;
        if (file.startsWith(folder == u"/" ? folder : folder + u'/'))
            return file;
    }
    return {};
}

} // namespace qelt::webrootscheme
