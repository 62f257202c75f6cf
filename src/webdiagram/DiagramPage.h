#pragma once

#include <QJsonValue>
#include <QUrl>
#include <QWebEnginePage>

namespace qelt {

// What the page's "qeltDiagram" handler reaches through the web channel.
class DiagramBridge final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE void post(const QJsonValue &body) { emit posted(body); }

signals:
    void posted(const QJsonValue &body);
};

// A diagram page that goes nowhere: it accepts only the one load its view
// starts, so neither a link nor a refresh in the markup can take it to
// another address.
class DiagramPage final : public QWebEnginePage
{
    Q_OBJECT

public:
    using QWebEnginePage::QWebEnginePage;

    // The next main-frame navigation to `url` is the view's own; an empty
    // URL stands for a page set from memory (a data: URL).
    void expectOwnLoad(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    bool m_expecting = false;
    QUrl m_expected;
};

} // namespace qelt
