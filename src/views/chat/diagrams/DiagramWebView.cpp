#include "views/chat/diagrams/DiagramWebView.h"

#include "services/PictureBytes.h"
#include "webdiagram/DiagramBrowser.h"
#include "views/chat/diagrams/DiagramBudget.h"
#include "views/chat/diagrams/DiagramLiveViews.h"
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
    DiagramLiveViews::shared().add(this);
}

DiagramWebView::~DiagramWebView()
{
    DiagramLiveViews::shared().remove(this);
    // Its widget is a child of this one: gone before QWidget's own clean-up.
    releaseBrowser();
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
    if (m_browser)
        load();
    else if (m_live)
        createBrowser(); // its browser gone with a renderer that stopped
    else if (DiagramBudget::shared().refused(kind, source))
        fail(kTooComplexText, kMinimumHeight);
}

QWidget *DiagramWebView::browser() const
{
    return m_browser ? m_browser->widget() : nullptr;
}

bool DiagramWebView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        DiagramLiveViews::shared().reconsider();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void DiagramWebView::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    if (!live)
        releaseBrowser();
    else if (!m_browser)
        createBrowser();
}

qint64 DiagramWebView::rendererPid() const
{
    return m_browser ? m_browser->rendererPid() : 0;
}

void DiagramWebView::stopTooComplex()
{
    if (m_browser)
        m_browser->stopRenderer();
    releaseBrowser();
    fail(kTooComplexText, kMinimumHeight);
}

void DiagramWebView::releaseBrowser()
{
    DiagramBudget::shared().gone(this);
    // A first Mermaid page let go before it loaded must not hold the others.
    MermaidLoadGate::shared().finished(this);
    releaseStagingFolder();
    m_browser.reset();
}

void DiagramWebView::createBrowser()
{
    // A page stopped once is not loaded again, so needs no browser.
    if (m_key && DiagramBudget::shared().refused(m_key->kind, m_key->source)) {
        fail(kTooComplexText, kMinimumHeight);
        return;
    }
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
    m_drawn = false;
    if (DiagramBudget::shared().refused(m_key->kind, m_key->source)) {
        fail(kTooComplexText, kMinimumHeight);
        return;
    }
    // Let go (far from the screen): it loads when it comes back. Live
    // without one: without the module there is nothing to draw with.
    if (!m_browser) {
        if (m_live)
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
    DiagramBudget::shared().started(this);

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
    const bool measured = height.isDouble() && std::isfinite(height.toDouble());
    if (measured)
        setHeight(std::clamp(height.toDouble(), kMinimumHeight, kMaximumHeight));
    const QJsonValue error = message.value(QStringLiteral("error"));
    const bool failed = error.isString() && !error.toString().isEmpty();
    if (failed)
        setErrorText(error.toString());
    if (!measured && !failed)
        return;
    if (!m_drawn) {
        m_drawn = true;
        m_restartOnStop = false;
        DiagramBudget::shared().drawn(this);
    }
    // The browser's widget may not paint the new frame by itself until
    // something else makes it: once the new height is laid out, it paints.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_browser)
                m_browser->repaint();
        },
        Qt::QueuedConnection);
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
    DiagramBudget::shared().drawn(this);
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
    if (m_restartOnStop) {
        // Ended for another page's budget: this page draws again.
        m_restartOnStop = false;
        QMetaObject::invokeMethod(this, &DiagramWebView::restartAfterStop, Qt::QueuedConnection);
        return;
    }
    fail(kRendererStoppedText, kFailedLoadHeight);
    // A page left on the dead renderer keeps it, and every page shares one:
    // no later diagram would start a new renderer. The browser goes (not
    // inside its own signal), and the next page of this view makes another.
    QMetaObject::invokeMethod(
        this,
        [this] { releaseBrowser(); }, Qt::QueuedConnection);
}

void DiagramWebView::restartAfterStop()
{
    releaseBrowser();
    setErrorText({});
    if (m_live && m_key)
        createBrowser();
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
