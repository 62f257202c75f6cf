#include "support/SignIn.h"

#include "services/OpenRouterOAuthCoordinator.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace qelt::test {

SignIn::SignIn()
{
    qputenv("QELT_OPENROUTER_AUTH_URL", "https://auth.example.invalid/auth");
    qputenv("QELT_OPENROUTER_KEYS_URL", harness.gateway.url(QString::fromLatin1(kExchangePath)).toEncoded());
    Collaborators c = harness.collaborators();
    c.openRouterOAuth = std::make_unique<OpenRouterOAuthCoordinator>([this](const QUrl &url) {
        opened.append(url);
        if (browserOpens && browserCallsBack)
            QTimer::singleShot(0, [this, url] { callBack(url); });
        return browserOpens;
    });
    state = std::make_unique<AppState>(std::move(c));
    if (!state->isBootstrapped()) {
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        if (!finished.wait(20000))
            qFatal("the start-up sequence did not finish");
    }
    harness.gateway.clearRequests();
}

SignIn::~SignIn() = default;

void SignIn::callBack(const QUrl &authorization)
{
    const QUrl callback(QUrlQuery(authorization).queryItemValue(QStringLiteral("callback_url"), QUrl::FullyDecoded));
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket *raw = socket.get();
    QObject::connect(raw, &QTcpSocket::connected, raw,
                     [raw] { raw->write("GET /callback?code=code-123 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    raw->connectToHost(QHostAddress::LocalHost, quint16(callback.port()));
    browsers.push_back(std::move(socket));
}

} // namespace qelt::test
