#include "services/OpenRouterOAuthCoordinator.h"

#include "foundation/NextSignal.h"
#include "foundation/Text.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#ifndef QELT_HOMEPAGE_URL
#define QELT_HOMEPAGE_URL "https://github.com/qelt-app/qelt"
#endif

namespace qelt {

namespace {

constexpr qsizetype kMaxRequestBytes = 64000;
constexpr int kRequestWaitMs = 5000;
const QString kCallbackPath = QStringLiteral("/callback");

OpenRouterOAuthCoordinator::BrowserOpener &defaultOpener()
{
    static OpenRouterOAuthCoordinator::BrowserOpener opener;
    return opener;
}

QUrl addressFromEnvironment(const char *variable, const char *fallback)
{
    const QString overridden = qEnvironmentVariable(variable);
    return QUrl(overridden.isEmpty() ? QString::fromLatin1(fallback) : overridden);
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

Error oauthError(const char *text)
{
    return Error::generic(QString::fromUtf8(text));
}

Error cancelledError()
{
    return Error::cancelled(QStringLiteral("OpenRouter sign-in was cancelled."));
}

Error exchangeFailed(int status, const QString &detail)
{
    const QString trimmed = detail.trimmed();
    if (trimmed.isEmpty())
        return Error::generic(QStringLiteral("OpenRouter key exchange failed (HTTP %1).").arg(status));
    const QString shown = trimmed.left(text::graphemesForward(trimmed, 0, 180));
    return Error::generic(QStringLiteral("OpenRouter key exchange failed (HTTP %1): ").arg(status) + shown);
}

// The target of the request line (the first non-empty line), when it parses.
std::optional<QUrl> requestTarget(const QString &httpRequest)
{
    QString requestLine;
    for (const QString &piece : httpRequest.split(QStringLiteral("\r\n"))) {
        if (!piece.isEmpty()) {
            requestLine = piece;
            break;
        }
    }
    const QStringList parts = requestLine.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return std::nullopt;
    const QUrl target(parts.at(1));
    if (!target.isValid())
        return std::nullopt;
    return target;
}

bool isCallbackRequest(const QString &httpRequest)
{
    const std::optional<QUrl> target = requestTarget(httpRequest);
    return target && target->path() == kCallbackPath;
}

QByteArray httpAnswer(const char *status, const char *contentType, const QByteArray &body)
{
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Writes the whole answer, then closes the connection.
void answerAndClose(QTcpSocket *socket, const QByteArray &answer)
{
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                     [socket, remaining = std::make_shared<qint64>(answer.size())](qint64 written) {
                         *remaining -= written;
                         if (*remaining <= 0)
                             socket->disconnectFromHost();
                     });
    socket->write(answer);
}

const char *const kPageStart = "<!doctype html><html><body style=\"font-family:system-ui;padding:2rem\">\n";
const char *const kPageEnd = "\n</body></html>";

} // namespace

void OpenRouterOAuthCoordinator::setDefaultBrowserOpener(BrowserOpener opener)
{
    defaultOpener() = std::move(opener);
}

OpenRouterOAuthCoordinator::OpenRouterOAuthCoordinator(QObject *parent)
    : OpenRouterOAuthCoordinator(BrowserOpener{}, parent)
{
}

OpenRouterOAuthCoordinator::OpenRouterOAuthCoordinator(BrowserOpener opener, QObject *parent)
    : QObject(parent)
    , m_opener(std::move(opener))
    , m_authBase(addressFromEnvironment("QELT_OPENROUTER_AUTH_URL", "https://openrouter.ai/auth"))
    , m_exchangeURL(addressFromEnvironment("QELT_OPENROUTER_KEYS_URL", "https://openrouter.ai/api/v1/auth/keys"))
    , m_network(new QNetworkAccessManager(this))
{
}

OpenRouterOAuthCoordinator::~OpenRouterOAuthCoordinator()
{
    cancel();
}

QString OpenRouterOAuthCoordinator::makeCodeVerifier()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return base64Url(bytes);
}

QString OpenRouterOAuthCoordinator::makeS256Challenge(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

std::optional<QString> OpenRouterOAuthCoordinator::extractCode(const QString &httpRequest)
{
    const std::optional<QUrl> target = requestTarget(httpRequest);
    if (!target || !target->hasQuery())
        return std::nullopt;
    const QUrlQuery query(*target);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == u"code")
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    return std::nullopt;
}

QByteArray OpenRouterOAuthCoordinator::callbackAnswer(bool success)
{
    const QByteArray body = QByteArray(kPageStart)
        + (success ? "<h2>Connected to QELT</h2>\n<p>You can close this tab and return to the app.</p>"
                   : "<h2>Authorization incomplete</h2>\n<p>No code was returned. You can close this tab and try again in QELT.</p>")
        + kPageEnd;
    return httpAnswer(success ? "200 OK" : "400 Bad Request", "text/html; charset=utf-8", body);
}

void OpenRouterOAuthCoordinator::setState(State state, const QString &failure)
{
    m_state = state;
    m_failureMessage = state == State::failed ? failure : QString();
    emit stateChanged();
}

QCoro::Task<Result<QString>> OpenRouterOAuthCoordinator::signIn()
{
    cancel();
    // A newer signIn() cancels this one; the cancelled one then leaves the
    // listener and the state to the newer one.
    const quint64 attempt = ++m_attempt;
    setState(State::waitingForBrowser);
    const QString verifier = makeCodeVerifier();
    const QString challenge = makeS256Challenge(verifier);
    const auto fail = [this](const Error &error) {
        stopListener();
        setState(State::failed, error.text);
        return error;
    };

    const auto port = startCallbackListener();
    if (!port)
        co_return fail(port.error());

    QUrl authorization = m_authBase;
    if (!authorization.isValid())
        co_return fail(oauthError("Could not build the OpenRouter authorization URL."));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("callback_url"), QStringLiteral("http://127.0.0.1:%1").arg(*port) + kCallbackPath);
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    authorization.setQuery(query);
    if (!authorization.isValid())
        co_return fail(oauthError("Could not build the OpenRouter authorization URL."));

    const BrowserOpener &open = m_opener ? m_opener : defaultOpener();
    if (!open || !open(authorization))
        co_return fail(oauthError("Could not open your browser for OpenRouter sign-in."));

    QPointer<OpenRouterOAuthCoordinator> self(this);
    const OneShot<Result<QString>> wait;
    m_codeWait = wait;
    Result<QString> outcome = co_await wait;
    if (!self || attempt != m_attempt)
        co_return cancelledError();
    if (outcome) {
        setState(State::exchanging);
        outcome = co_await exchangeCode(*outcome, verifier);
        if (!self || attempt != m_attempt)
            co_return cancelledError();
    }
    stopListener();
    if (!outcome) {
        setState(State::failed, outcome.error().text);
        co_return outcome.error();
    }
    setState(State::succeeded);
    co_return outcome;
}

void OpenRouterOAuthCoordinator::cancel()
{
    if (m_codeWait) {
        m_codeWait->set(cancelledError());
        m_codeWait.reset();
    }
    m_exchangeCancel.cancel();
    stopListener();
    if (m_state == State::waitingForBrowser || m_state == State::exchanging)
        setState(State::idle);
}

Result<quint16> OpenRouterOAuthCoordinator::startCallbackListener()
{
    stopListener();
    m_listener = new QTcpServer(this);
    if (!m_listener->listen(QHostAddress::LocalHost, 0) || m_listener->serverPort() == 0) {
        stopListener();
        return oauthError("Could not start the local OAuth callback listener.");
    }
    connect(m_listener, &QTcpServer::newConnection, this, [this, listener = m_listener] {
        while (QTcpSocket *socket = listener->nextPendingConnection())
            handleConnection(socket);
    });
    return m_listener->serverPort();
}

void OpenRouterOAuthCoordinator::stopListener()
{
    if (!m_listener)
        return;
    m_listener->close();
    m_listener->deleteLater();
    m_listener = nullptr;
}

void OpenRouterOAuthCoordinator::handleConnection(QTcpSocket *socket)
{
    // The socket outlives the listener: it still has to send its page.
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);

    // Read until the request line is complete, at most 64,000 bytes or 5 s,
    // so a request split across TCP segments still signs in.
    auto *gathered = new QObject(socket);
    auto *deadline = new QTimer(gathered);
    deadline->setSingleShot(true);
    struct Gathering
    {
        QByteArray bytes;
        bool judged = false;
    };
    const auto judgeOnce = [this, socket, gathered, state = std::make_shared<Gathering>()](bool timedOut) {
        if (state->judged)
            return;
        if (!timedOut) {
            state->bytes.append(socket->readAll());
            if (!state->bytes.contains("\r\n") && state->bytes.size() < kMaxRequestBytes)
                return;
        }
        state->judged = true;
        gathered->deleteLater(); // stops the timer and these handlers
        judgeRequest(socket, state->bytes.left(kMaxRequestBytes));
    };
    connect(socket, &QTcpSocket::readyRead, gathered, [judgeOnce] { judgeOnce(false); });
    connect(deadline, &QTimer::timeout, gathered, [judgeOnce] { judgeOnce(true); });
    deadline->start(kRequestWaitMs);
}

void OpenRouterOAuthCoordinator::judgeRequest(QTcpSocket *socket, const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (bytes.isEmpty() || utf8.hasError()) {
        socket->abort();
        socket->deleteLater();
        return;
    }

    // The browser may ask for /favicon.ico or the like, and any local
    // program may knock: only the redirect itself ends the sign-in.
    if (!isCallbackRequest(text)) {
        answerAndClose(socket, httpAnswer("404 Not Found", "text/plain; charset=utf-8", "Not Found"));
        return;
    }

    const std::optional<QString> code = extractCode(text);
    const bool success = code.has_value();
    if (m_codeWait) {
        m_codeWait->set(success ? Result<QString>(*code) : Result<QString>(oauthError("OpenRouter did not return an authorization code.")));
        m_codeWait.reset();
    }
    answerAndClose(socket, callbackAnswer(success));
}

QCoro::Task<Result<QString>> OpenRouterOAuthCoordinator::exchangeCode(QString code, QString verifier)
{
    m_exchangeCancel = CancellationToken();
    const CancellationToken cancel = m_exchangeCancel;

    QNetworkRequest request(m_exchangeURL);
    request.setTransferTimeout(60000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("X-Title", "QELT");
    request.setRawHeader("HTTP-Referer", QELT_HOMEPAGE_URL);
    const QJsonObject body{{QStringLiteral("code"), code},
                           {QStringLiteral("code_verifier"), verifier},
                           {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};

    QNetworkReply *reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    const auto cleanUp = qScopeGuard([reply] { reply->deleteLater(); });
    const auto cancelConnection = cancel.onCancel(reply, [reply] { reply->abort(); });
    if (!reply->isFinished())
        co_await NextSignal(reply, &QNetworkReply::finished);
    QObject::disconnect(cancelConnection);
    if (cancel.isCancelled())
        co_return cancelledError();

    // The status first: Qt reports a 4xx as an error code too.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return Error::transport(reply->errorString());
    const QByteArray answer = reply->readAll();
    if (status.toInt() < 200 || status.toInt() > 299) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString detail = utf8.decode(answer);
        if (utf8.hasError())
            detail.clear();
        co_return exchangeFailed(status.toInt(), detail);
    }

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        co_return Error::decoding(parseError.errorString());
    const QJsonValue key = document.object().value(QStringLiteral("key"));
    if (!document.isObject() || !key.isString() || !key.toString().startsWith(u"sk-or-"))
        co_return oauthError("OpenRouter returned an unexpected key response.");
    co_return key.toString();
}

} // namespace qelt
