#include "views/chat/diagrams/DiagramWebView.h"

#include "views/chat/diagrams/DiagramPage.h"
#include "views/chat/diagrams/DiagramPageText.h"
#include "views/chat/diagrams/DiagramWebRoot.h"
#include "views/chat/diagrams/MermaidHTMLBuilder.h"
#include "views/chat/diagrams/SVGHTMLBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

// Chromium's net::ERR_ABORTED: a navigation this view refused or replaced.
constexpr int kAbortedError = -3;

// The page posts through window.qeltDiagram.postMessage; this shim carries
// those posts over the web channel, holding back any made before it is up.
QString bridgeScript()
{
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    return QString::fromUtf8(channelScript.readAll()) + QStringLiteral(R"JS(
(function () {
  if (window.top !== window || window.qeltDiagram) return;
  var queue = [];
  var bridge = null;
  var handler = { postMessage: function (body) { if (bridge) bridge.post(body); else queue.push(body); } };
  Object.defineProperty(window, 'qeltDiagram', { value: handler });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.qeltDiagram;
    queue.forEach(function (body) { bridge.post(body); });
    queue = [];
  });
})();
)JS");
}

} // namespace

QWebEngineProfile *DiagramWebView::sharedProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (profile)
        return profile;
    profile = new QWebEngineProfile(QCoreApplication::instance());
    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    QWebEngineScript script;
    script.setName(QStringLiteral("qeltDiagramBridge"));
    script.setSourceCode(bridgeScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    profile->scripts()->insert(script);
    return profile;
}

DiagramWebView::DiagramWebView(double initialHeight, QWidget *parent)
    : QWidget(parent), m_height(initialHeight)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

DiagramWebView::~DiagramWebView()
{
    // The view before its page, the page before the profile outlives them.
    delete m_browser;
    delete m_page;
    if (!m_stagingFolder.isEmpty())
        QDir(m_stagingFolder).removeRecursively();
}

void DiagramWebView::setPage(Kind kind, const QString &source, bool dark)
{
    const PageKey key{kind, source, dark};
    if (m_key == key)
        return;
    m_key = key;
    setErrorText({});
    if (m_browser)
        load();
}

void DiagramWebView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_browser)
        createBrowser();
}

void DiagramWebView::createBrowser()
{
    m_bridge = new DiagramBridge(this);
    connect(m_bridge, &DiagramBridge::posted, this, &DiagramWebView::handleMessage, Qt::QueuedConnection);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("qeltDiagram"), m_bridge);

    m_page = new DiagramPage(sharedProfile(), this);
    m_page->setBackgroundColor(Qt::transparent);
    m_page->setWebChannel(m_channel);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &DiagramWebView::handleLoading);

    m_browser = new QWebEngineView(this);
    m_browser->setPage(m_page);
    m_browser->setContextMenuPolicy(Qt::NoContextMenu);
    m_browser->setFocusPolicy(Qt::NoFocus);
    layout()->addWidget(m_browser);
    if (m_key)
        load();
}

void DiagramWebView::load()
{
    m_committed = false;
    const QString nonce = diagrampage::newNonce();
    const QString html = m_key->kind == Kind::mermaid
                             ? MermaidHTMLBuilder::html(m_key->source, m_key->dark, nonce, diagramWebRootUrl())
                             : SVGHTMLBuilder::html(m_key->source, m_key->dark, nonce);
    emit pageLoadStarted();

    const QString folder = stage(html);
    if (!folder.isEmpty()) {
        if (!m_stagingFolder.isEmpty())
            QDir(m_stagingFolder).removeRecursively();
        m_stagingFolder = folder;
        const QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/diagram.html"));
        m_page->expectOwnLoad(url);
        m_page->load(url);
        return;
    }
    // Chromium takes no data: address over 2 MB, and the page text travels
    // percent-encoded in one.
    if (QUrl::toPercentEncoding(html).size() > kMemoryPageLimit) {
        failLoad();
        return;
    }
    m_page->expectOwnLoad({});
    m_page->setHtml(html, diagramWebRootUrl());
}

QString DiagramWebView::stage(const QString &html) const
{
    // Empty when $TMPDIR names no folder; the page would land in "/".
    const QString temporary = QDir::tempPath();
    if (temporary.isEmpty())
        return {};
    const QString folder = temporary + QStringLiteral("/qelt-diagram-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder))
        return {};
    QSaveFile file(folder + QStringLiteral("/diagram.html"));
    if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0 || !file.commit()) {
        QDir(folder).removeRecursively();
        return {};
    }
    return folder;
}

void DiagramWebView::handleMessage(const QJsonValue &body)
{
    if (!body.isObject())
        return;
    const QJsonObject message = body.toObject();
    const QJsonValue height = message.value(QStringLiteral("height"));
    if (height.isDouble() && std::isfinite(height.toDouble()))
        setHeight(std::clamp(height.toDouble(), kMinimumHeight, kMaximumHeight));
    const QJsonValue error = message.value(QStringLiteral("error"));
    if (error.isString() && !error.toString().isEmpty())
        setErrorText(error.toString());
}

void DiagramWebView::handleLoading(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        m_committed = true;
        return;
    }
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == kAbortedError)
        return;
    if (!m_committed) {
        failLoad();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, text = info.errorString()] { setErrorText(text); }, Qt::QueuedConnection);
}

void DiagramWebView::failLoad()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            setErrorText(kFailedLoadText);
            setHeight(kFailedLoadHeight);
        },
        Qt::QueuedConnection);
}

void DiagramWebView::setHeight(double height)
{
    if (height == m_height)
        return;
    m_height = height;
    emit reportedHeightChanged(height);
}

void DiagramWebView::setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    emit errorTextChanged(text);
}

} // namespace qelt
