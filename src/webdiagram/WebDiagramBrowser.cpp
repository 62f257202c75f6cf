#include "webdiagram/DiagramBrowser.h"
#include "webdiagram/DiagramPage.h"
#include "webdiagram/DiagramProfile.h"
#include "webdiagram/EngineStart.h"
#include "webdiagram/WebRootScheme.h"

#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <csignal>
#include <sys/types.h>

namespace qelt {

namespace {

// Chromium's net::ERR_ABORTED: a navigation this browser refused or replaced.
constexpr int kAbortedError = -3;

class WebDiagramBrowser final : public DiagramBrowser
{
public:
    WebDiagramBrowser(QWidget *parent, const Handlers &handlers)
    {
        m_view = new QWebEngineView(parent);
        // Queued on the view: nothing arrives once it is gone.
        QObject::connect(&m_bridge, &DiagramBridge::posted, m_view,
                         [posted = handlers.posted](const QJsonValue &body) { posted(body); }, Qt::QueuedConnection);
        m_channel.registerObject(QStringLiteral("qeltDiagram"), &m_bridge);

        m_page = new DiagramPage(diagramProfile());
        m_page->setBackgroundColor(Qt::transparent);
        m_page->setWebChannel(&m_channel);
        QObject::connect(m_page, &QWebEnginePage::loadingChanged, m_view,
                         [loaded = handlers.loaded, failed = handlers.failed](const QWebEngineLoadingInfo &info) {
                             if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                                 loaded();
                             else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                                      info.errorCode() != kAbortedError)
                                 failed(info.errorString());
                         });

        QObject::connect(m_page, &QWebEnginePage::renderProcessTerminated, m_view,
                         [crashed = handlers.crashed](QWebEnginePage::RenderProcessTerminationStatus status) {
                             if (status != QWebEnginePage::NormalTerminationStatus && crashed)
                                 crashed();
                         });

        m_view->setPage(m_page);
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
        m_view->setFocusPolicy(Qt::NoFocus);
    }

    ~WebDiagramBrowser() override
    {
        // The view before its page; the profile outlives both.
        delete m_view;
        delete m_page;
    }

    QWidget *widget() const override { return m_view; }

    void loadFile(const QUrl &url) override
    {
        m_page->expectOwnLoad(url);
        m_page->load(url);
    }

    void loadHtml(const QString &html, const QUrl &baseUrl) override
    {
        m_page->expectOwnLoad({});
        m_page->setHtml(html, baseUrl);
    }

    QUrl folderUrl(const QString &folder) const override { return webrootscheme::folderUrl(folder); }

    void releaseFolder(const QString &folder) override { webrootscheme::forget(folder); }

    qint64 rendererPid() const override { return m_page->renderProcessPid(); }

    void stopRenderer() override
    {
        if (const qint64 pid = m_page->renderProcessPid(); pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    }

    void repaint() override
    {
        // The page's frames land in a child widget of the view.
        m_view->update();
        for (QWidget *child : m_view->findChildren<QWidget *>())
            child->update();
    }

private:
    DiagramBridge m_bridge;
    QWebChannel m_channel;
    DiagramPage *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
};

} // namespace

} // namespace qelt

extern "C" Q_DECL_EXPORT qelt::DiagramBrowser *qelt_createDiagramBrowser_4(QWidget *parent,
                                                                          const qelt::DiagramBrowser::Handlers &handlers)
{
    qelt::startWebEngine();
    return new qelt::WebDiagramBrowser(parent, handlers);
}
