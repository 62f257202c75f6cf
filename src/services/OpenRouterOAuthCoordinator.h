#pragma once

#include "foundation/Cancellation.h"
#include "foundation/OneShot.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

namespace qelt {

// Obtains an OpenRouter API key by browser sign-in: PKCE (S256) with a
// loopback redirect to a listener of its own on 127.0.0.1, then the key
// exchange. Stores nothing; the caller keeps the key.
class OpenRouterOAuthCoordinator : public QObject
{
    Q_OBJECT

public:
    enum class State { idle, waitingForBrowser, exchanging, succeeded, failed };

    // Opens a URL in the user's browser; false when that is impossible.
    using BrowserOpener = std::function<bool(const QUrl &)>;
    // The widget library registers the desktop's opener at start-up.
    static void setDefaultBrowserOpener(BrowserOpener opener);

    explicit OpenRouterOAuthCoordinator(QObject *parent = nullptr);
    OpenRouterOAuthCoordinator(BrowserOpener opener, QObject *parent = nullptr);
    ~OpenRouterOAuthCoordinator() override;

    State state() const { return m_state; }
    QString failureMessage() const { return m_failureMessage; } // when failed

    // A key starting with "sk-or-", or the error; Error::Kind::Cancelled
    // when cancel() ended it.
    QCoro::Task<Result<QString>> signIn();
    void cancel();

    QUrl authorizationBase() const { return m_authBase; }
    QUrl exchangeURL() const { return m_exchangeURL; }

    static QString makeCodeVerifier();
    static QString makeS256Challenge(const QString &verifier);
    // The first "code" item of the request target's query, whatever the
    // path; only a request for the callback path is ever asked.
    static std::optional<QString> extractCode(const QString &httpRequest);
    static QByteArray callbackAnswer(bool success);

signals:
    void stateChanged();

private:
    Result<quint16> startCallbackListener();
    void stopListener();
    void handleConnection(QTcpSocket *socket);
    void judgeRequest(QTcpSocket *socket, const QByteArray &bytes);
    QCoro::Task<Result<QString>> exchangeCode(QString code, QString verifier);
    void setState(State state, const QString &failure = {});

    BrowserOpener m_opener;
    QUrl m_authBase;
    QUrl m_exchangeURL;
    QNetworkAccessManager *m_network;
    QTcpServer *m_listener = nullptr;
    std::optional<OneShot<Result<QString>>> m_codeWait;
    CancellationToken m_exchangeCancel;
    State m_state = State::idle;
    QString m_failureMessage;
    quint64 m_attempt = 0; // the newest signIn()'s number
};

} // namespace qelt
