#include "views/chat/diagrams/DiagramWebView.h"

#include "services/PictureBytes.h"
#include "webdiagram/DiagramBrowser.h"
#include "views/chat/diagrams/DiagramModule.h"
#include "views/chat/diagrams/DiagramPageText.h"
#include "views/chat/diagrams/DiagramStaging.h"
#include "views/chat/diagrams/DiagramWebRoot.h"
#include "views/chat/diagrams/MermaidHTMLBuilder.h"
#include "views/chat/diagrams/MermaidLoadGate.h"
#include "views/chat/diagrams/SVGHTMLBuilder.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>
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
    releaseStagingFolder();
    m_browser.reset();
}

void DiagramWebView::releaseStagingFolder()
{
    if (m_browser && !m_stagingFolder.isEmpty())
        m_browser->releaseFolder(m_stagingFolder);
    diagramstaging::release(m_stagingFolder);
    m_stagingFolder.clear();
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
    else if (isVisible())
        createBrowser(); // shown, its browser gone with a renderer that stopped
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
        handlers.crashed = [this] { handleCrash(); };
        m_browser.reset(create(this, handlers));
        layout()->addWidget(m_browser->widget());
    }
    if (m_key)
        load();
}

void DiagramWebView::load()
{
    m_committed = false;
    m_crashed = false;
    // Without the module there is nothing to draw with.
    if (!m_browser) {
        failLoad();
        return;
    }
    // The browser copies a drawing's <use> references, and reads its
    // attributes, as the markup asks: bounded before any page is made.
    if (m_key->kind == Kind::svg && m_workCheckedSource != m_key->source) {
        checkWorkThenLoad();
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
        releaseStagingFolder();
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

void DiagramWebView::checkWorkThenLoad()
{
    // Linear in the drawing, but a reply's drawing can run to megabytes: read
    // on a pool thread, never on the UI thread.
    if (m_workCheckingSource == m_key->source)
        return;
    m_workCheckingSource = m_key->source;
    const QPointer<DiagramWebView> self(this);
    const QString source = m_key->source;
    QThreadPool::globalInstance()->start([self, source] {
        const bool bounded = picturebytes::checkSvgWork(source.toUtf8()) == picturebytes::SvgVerdict::closed;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, source, bounded] {
                if (!self || self->m_workCheckingSource != source)
                    return;
                self->m_workCheckingSource.reset();
                // A page asked for since waits on its own check.
                if (!self->m_key || self->m_key->kind != Kind::svg || self->m_key->source != source)
                    return;
                if (!bounded) {
                    self->fail(kTooComplexText, kMinimumHeight);
                    return;
                }
                self->m_workCheckedSource = source;
                self->load();
            },
            Qt::QueuedConnection);
    });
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
        this,
        [this, errorText] {
            if (!m_crashed)
                setErrorText(errorText);
        },
        Qt::QueuedConnection);
}

void DiagramWebView::failLoad()
{
    fail(kFailedLoadText, kFailedLoadHeight);
}

void DiagramWebView::fail(const QString &text, double height)
{
    // A page that never reaches the browser must not hold back the others.
    MermaidLoadGate::shared().finished(this);
    QMetaObject::invokeMethod(
        this,
        [this, text, height] {
            // A crash says what happened; the failed load it causes does not.
            if (m_crashed && text != kRendererStoppedText)
                return;
            setErrorText(text);
            setHeight(height);
        },
        Qt::QueuedConnection);
}

void DiagramWebView::handleCrash()
{
    m_crashed = true;
    fail(kRendererStoppedText, kFailedLoadHeight);
    // A page left on the dead renderer keeps it, and every page shares one:
    // no later diagram would start a new renderer. The browser goes (not
    // inside its own signal), and the next page of this view makes another.
    QMetaObject::invokeMethod(
        this,
        [this] {
            releaseStagingFolder();
            m_browser.reset();
            m_browserAsked = false;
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
