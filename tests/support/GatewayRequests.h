#pragma once

#include "models/appstate/AppState.h"
#include "services/QELTAPIClient.h"
#include "support/FakeGateway.h"
#include "support/ReservedPort.h"

#include <QJsonObject>
#include <QList>
#include <QObject>

#include <algorithm>
#include <memory>

// Looking at what the fake gateway was asked, and holding requests back.
namespace qelt::test {

// A /health answer of a ready gateway with OpenRouter configured.
inline QJsonObject healthyBody()
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("gateway"), QStringLiteral("ready")},
            {QStringLiteral("chat_provider"), QStringLiteral("openrouter")},
            {QStringLiteral("openrouter_configured"), true}};
}

// A loopback address nobody listens on: connections are refused. The port
// stays held for the whole test program, so nothing else can take it.
inline QString refusedURL()
{
    static const ReservedPort held;
    return QStringLiteral("http://127.0.0.1:%1").arg(held.port());
}

inline QList<FakeGateway::Request> requestsTo(const FakeGateway &gateway, const QByteArray &method,
                                              const QByteArray &path)
{
    QList<FakeGateway::Request> found;
    for (const auto &request : gateway.requests()) {
        if (request.method == method && request.path == path)
            found.append(request);
    }
    return found;
}

inline int countOf(const FakeGateway &gateway, const QByteArray &method, const QByteArray &path)
{
    return int(requestsTo(gateway, method, path).size());
}

// Position of the first such request among all requests; -1 when none came.
inline int indexOf(const FakeGateway &gateway, const QByteArray &method, const QByteArray &path)
{
    const auto &all = gateway.requests();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).method == method && all.at(i).path == path)
            return i;
    }
    return -1;
}

// Requests of one route kept unanswered; answer them through the responders.
using Held = std::shared_ptr<QList<FakeGateway::Responder>>;
inline Held hold(FakeGateway &gateway, const QByteArray &method, const QByteArray &path)
{
    auto held = std::make_shared<QList<FakeGateway::Responder>>();
    gateway.on(method, path, [held](const FakeGateway::Request &, FakeGateway::Responder &responder) {
        held->append(responder);
    });
    return held;
}

// Requests as the state's client starts them, counted on the spot: a wrong
// request shows here before it could reach the gateway, or not at all.
class StartedRequests : public QObject
{
public:
    explicit StartedRequests(AppState &state)
    {
        connect(&state.client(), &QELTAPIClient::requestStarted, this,
                [this](const QByteArray &method, const QUrl &url) {
                    m_started.append({method, url.path(QUrl::FullyEncoded).toUtf8()});
                });
    }
    int count(const QByteArray &method, const QByteArray &path) const
    {
        return int(std::count(m_started.cbegin(), m_started.cend(), qMakePair(method, path)));
    }
    int total() const { return int(m_started.size()); }
    // Method and path of each, in order.
    const QList<QPair<QByteArray, QByteArray>> &all() const { return m_started; }

private:
    QList<QPair<QByteArray, QByteArray>> m_started;
};

// The phases a send went through, without repeats.
class PhaseLog : public QObject
{
public:
    explicit PhaseLog(AppState &state) : m_state(state)
    {
        phases.append(state.generationPhase());
        connect(&state, &AppState::sendChanged, this, [this] {
            if (phases.last() != m_state.generationPhase())
                phases.append(m_state.generationPhase());
        });
    }
    QList<GenerationPhase> phases;

private:
    AppState &m_state;
};

} // namespace qelt::test
