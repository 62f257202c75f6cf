#include "webdiagram/WebRootScheme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace qelt::webrootscheme {

namespace {

QSet<QString> &servedFolders()
{
    static QSet<QString> folders;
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
    servedFolders().insert(canonical);
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setPath(canonical == u"/" ? canonical : canonical + u'/');
    return url;
}

QString servedFile(const QUrl &url)
{
    if (url.scheme() != QLatin1String(kScheme) || url.hasQuery() || url.hasFragment() || !url.host().isEmpty())
        return {};
    // Links and ".." resolved first: the file must lie inside a served folder.
    const QString file = QFileInfo(url.path()).canonicalFilePath();
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return {};
    for (const QString &folder : std::as_const(servedFolders())) {
        if (file.startsWith(folder == u"/" ? folder : folder + u'/'))
            return file;
    }
    return {};
}

} // namespace qelt::webrootscheme
