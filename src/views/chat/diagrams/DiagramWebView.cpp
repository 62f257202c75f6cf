#include "views/chat/diagrams/DiagramWebView.h"

#include "webdiagram/DiagramBrowser.h"
#include "views/chat/diagrams/DiagramModule.h"
#include "views/chat/diagrams/DiagramPageText.h"
#include "views/chat/diagrams/DiagramStaging.h"
#include "views/chat/diagrams/DiagramWebRoot.h"
#include "views/chat/diagrams/MermaidHTMLBuilder.h"
#include "views/chat/diagrams/MermaidLoadGate.h"
#include "views/chat/diagrams/SVGHTMLBuilder.h"

#include <QJsonObject>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qelt {

DiagramWebView::DiagramWebView(double initialHeight, QWidget *parent)
    : QWidget(parent), m_height(initialHeight)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

DiagramWebView::~DiagramWebView()
{
    // Its widget is a child of this one: gone before QWidget's own clean-up.
    m_browser.reset();
    diagramstaging::release(m_stagingFolder);
}

void DiagramWebView::setPage(Kind kind, const QString &source, bool dark)
{
    const PageKey key{kind, source, dark};
    if (m_key == key)
        return;
    m_key = key;
    setErrorText({});
    if (m_browserAsked)
        load();
}

QWidget *DiagramWebView::browser() const
{
    return m_browser ? m_browser->widget() : nullptr;
}

void DiagramWebView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_browserAsked)
        createBrowser();
}

void DiagramWebView::createBrowser()
{
    m_browserAsked = true;
    if (const DiagramBrowserFactory create = diagrammodule::factory()) {
        DiagramBrowser::Handlers handlers;
        handlers.posted = [this](const QJsonValue &body) { handleMessage(body); };
        handlers.loaded = [this] {
            m_committed = true;
            MermaidLoadGate::shared().finished(this);
        };
        handlers.failed = [this](const QString &errorText) { handleLoadFailure(errorText); };
        m_browser.reset(create(this, handlers));
        layout()->addWidget(m_browser->widget());
    }
    if (m_key)
        load();
}

void DiagramWebView::load()
{
    m_committed = false;
    // Without the module there is nothing to draw with.
    if (!m_browser) {
        failLoad();
        return;
    }
    if (m_key->kind == Kind::mermaid && !MermaidLoadGate::shared().admit(this, [this] {
            if (m_key->kind == Kind::mermaid)
                load();
        }))
        return;
    const QString nonce = diagrampage::newNonce();
    const QString html = m_key->kind == Kind::mermaid
                             ? MermaidHTMLBuilder::html(m_key->source, m_key->dark, nonce,
                                                        m_browser->folderUrl(diagramWebRoot()))
                             : SVGHTMLBuilder::html(m_key->source, m_key->dark, nonce);
    emit pageLoadStarted();

    const QString folder = diagramstaging::stage(html);
    if (!folder.isEmpty()) {
        diagramstaging::release(m_stagingFolder);
        m_stagingFolder = folder;
        // Under the browser's own scheme, never file:, so the page is given
        // no access to local files at all.
        m_browser->loadFile(m_browser->folderUrl(folder).resolved(QUrl(QStringLiteral("diagram.html"))));
        return;
    }
    // Chromium takes no data: address over 2 MB, and the page text travels
    // percent-encoded in one.
    if (QUrl::toPercentEncoding(html).size() > kMemoryPageLimit) {
        failLoad();
        return;
    }
    m_browser->loadHtml(html, m_browser->folderUrl(diagramWebRoot()));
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

void DiagramWebView::handleLoadFailure(const QString &errorText)
{
    MermaidLoadGate::shared().finished(this);
    if (!m_committed) {
        failLoad();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, errorText] { setErrorText(errorText); }, Qt::QueuedConnection);
}

void DiagramWebView::failLoad()
{
    // A page that never reaches the browser must not hold back the others.
    MermaidLoadGate::shared().finished(this);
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
