#include "foundation/SecretText.h"
#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "models/rules/ModelPricingRules.h"
#include "services/OpenRouterOAuthCoordinator.h"
#include "support/AppStateHarness.h"
#include "support/GatewayRequests.h"
#include "support/SignIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <optional>

using namespace qelt;
using qelt::test::AppStateHarness;
using qelt::test::healthyBody;
using qelt::test::refusedURL;
using qelt::test::Held;
using qelt::test::requestsTo;
using qelt::test::countOf;
using qelt::test::indexOf;
using qelt::test::hold;
using qelt::test::FakeGateway;
using qelt::test::SignIn;

namespace {

constexpr int kWait = 20000;
const QByteArray kKeyPath = "/v1/settings/openrouter-key";
const QByteArray kCheckPath = "/v1/settings/openrouter-key/check";
const QByteArray kExchangePath = SignIn::kExchangePath;
const QString kAPIKeyKey = QStringLiteral("qelt.openRouterAPIKey");
const QString kAuthMethodKey = QStringLiteral("qelt.openRouterAuthMethod");
const QString kNotConfigured = QStringLiteral("OpenRouter not configured");
const QString kNotReady = QStringLiteral("OpenRouter not ready");
const QString kNoKey = QStringLiteral("No OpenRouter API key configured.");
const QString kCleared = QStringLiteral("API key cleared. Add a key to use live models.");
const QString kGpt41 = QStringLiteral("openai/gpt-4.1");

QJsonObject keyStatus(bool configured, const QString &masked, bool required = true)
{
    return {{QStringLiteral("configured"), configured},
            {QStringLiteral("masked_key"), masked},
            {QStringLiteral("required"), required}};
}

QJsonObject connection(bool ready, bool configured, const QString &masked, const QString &message,
                       std::optional<double> credits = std::nullopt)
{
    QJsonObject body{{QStringLiteral("ready"), ready},
                     {QStringLiteral("configured"), configured},
                     {QStringLiteral("masked_key"), masked},
                     {QStringLiteral("message"), message},
                     {QStringLiteral("latency_ms"), 120},
                     {QStringLiteral("checked_at"), QStringLiteral("2025-06-01T10:00:00Z")}};
    if (credits) {
        body.insert(QStringLiteral("credits_remaining"), *credits);
        body.insert(QStringLiteral("credits_source"), QStringLiteral("key"));
    }
    return body;
}

std::optional<QString> stored(const AppState &state, const QString &key)
{
    return state.defaults().string(key);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int fileMode(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

// A price table without the built-in prices: a cached row for one model only.
void forgetPrices(AppState &state)
{
    ModelPricingDTO cached;
    cached.id = kGpt41;
    cached.source = QStringLiteral("cache");
    cached.promptPer1k = 9.0;
    cached.completionPer1k = 9.0;
    state.modelPricingByID = QMap<QString, ModelPricingDTO>{{kGpt41, cached}};
}

// The built-in prices are back for every model the client may use.
void verifyFallbackPrices(const AppState &state)
{
    const auto &table = state.modelPricingByID();
    QCOMPARE(table.value(kGpt41).source, QStringLiteral("fallback"));
    QCOMPARE(table.value(kGpt41).promptPer1k, 0.002);
    QCOMPARE(table.value(kGpt41).completionPer1k, 0.008);
    for (const QString &id : state.pricingModelIDs())
        QVERIFY2(table.contains(id), qPrintable(id));
}

// A configured account as a health check leaves it.
void configure(AppState &state)
{
    state.openRouterConfigured = true;
    state.openRouterMaskedKey = QStringLiteral("sk-or-…old");
    state.openRouterKeyRequired = true;
    state.openRouterReady = true;
    state.openRouterStatus = QStringLiteral("OpenRouter ready");
    state.openRouterCreditsRemaining = 1.0;
    state.openRouterCheckMessage = QStringLiteral("earlier");
}

} // namespace

class TestAppStateOpenRouter : public QObject
{
    Q_OBJECT

private slots:
    // --- saving a typed key -----------------------------------------------------------------

    void savingSendsTheTrimmedKeyAndStoresItOnceAccepted()
    {
        AppStateHarness harness;
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
        auto state = harness.make();
        // Loosened by something else: the save makes the file private again.
        QVERIFY(QFile::setPermissions(harness.settingsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                  | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        state->isEditingOpenRouterKey = true;
        state->openRouterKeyDraft = QStringLiteral("  sk-or-v1-abc \n");
        state->openRouterReady = true;
        state->openRouterCreditsRemaining = 3.0;
        state->openRouterCheckMessage = QStringLiteral("earlier");
        const Held puts = hold(harness.gateway, "PUT", kKeyPath);
        const Held health = hold(harness.gateway, "GET", "/health");
        harness.gateway.clearRequests();

        auto save = state->saveOpenRouterKey();
        QTRY_COMPARE_WITH_TIMEOUT(puts->size(), 1, kWait);
        const auto put = requestsTo(harness.gateway, "PUT", kKeyPath).first();
        QCOMPARE(put.json().toObject(), (QJsonObject{{QStringLiteral("api_key"), QStringLiteral("sk-or-v1-abc")}}));
        QVERIFY(put.header("Content-Type").startsWith("application/json"));
        // Nothing is stored before the gateway holds the key.
        QCOMPARE(stored(*state, kAPIKeyKey), std::nullopt);
        QCOMPARE(stored(*state, kAuthMethodKey), std::nullopt);
        QCOMPARE(state->openRouterKeyDraft(), QStringLiteral("  sk-or-v1-abc \n"));

        puts->first().sendJson(200, keyStatus(true, QStringLiteral("sk-or-…abc"), false));
        QTRY_COMPARE_WITH_TIMEOUT(health->size(), 1, kWait);
        // Accepted, not yet verified: the health check that follows is still out.
        QVERIFY(state->openRouterConfigured());
        QCOMPARE(state->openRouterMaskedKey(), QStringLiteral("sk-or-…abc"));
        QVERIFY(!state->openRouterKeyRequired());
        QCOMPARE(state->openRouterKeyDraft(), QString());
        QVERIFY(!state->isEditingOpenRouterKey());
        QCOMPARE(state->openRouterKeyMessage(), std::optional<QString>(QStringLiteral("API key saved.")));
        QCOMPARE(state->openRouterAuthMethod(), QStringLiteral("manual"));
        QCOMPARE(state->openRouterStatus(), kNotReady);
        QVERIFY(!state->openRouterReady());
        QCOMPARE(state->openRouterCreditsRemaining(), std::nullopt);
        QCOMPARE(state->openRouterCheckMessage(), std::nullopt);
        QCOMPARE(stored(*state, kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-abc")));
        QCOMPARE(stored(*state, kAuthMethodKey), std::optional<QString>(QStringLiteral("manual")));
        QCOMPARE(fileMode(harness.settingsPath()), 0600);

        // The health check refreshes the account; then the prices are fetched afresh.
        harness.gateway.replyJson("GET", kKeyPath, 200, keyStatus(true, QStringLiteral("sk-or-…abc"), false));
        harness.gateway.replyJson("POST", kCheckPath, 200,
                                  connection(true, true, QStringLiteral("sk-or-…abc"), QStringLiteral("Connected"), 12.345));
        health->first().sendJson(200, healthyBody());
        QCoro::waitFor(std::move(save));
        QVERIFY(state->openRouterReady());
        QCOMPARE(state->openRouterStatus(), QStringLiteral("OpenRouter ready (credits $12.35)"));
        QCOMPARE(state->openRouterCheckMessage(), std::optional<QString>(QStringLiteral("Connected")));
        QCOMPARE(state->openRouterKeyMessage(), std::optional<QString>(QStringLiteral("API key saved.")));
        const int check = indexOf(harness.gateway, "POST", kCheckPath);
        const int pricing = indexOf(harness.gateway, "GET", "/v1/models/pricing");
        QVERIFY(check >= 0);
        QVERIFY(pricing > check);
        QCOMPARE(harness.gateway.requests().at(pricing).query().queryItemValue(QStringLiteral("refresh")),
                 QStringLiteral("true"));
        QCOMPARE(fileMode(harness.settingsPath()), 0600);
    }

    void aDraftOfWhiteSpaceSendsNothing()
    {
        AppStateHarness harness;
        auto state = harness.make();
        state->openRouterKeyDraft = QStringLiteral(" \n\t \r\n");
        harness.gateway.clearRequests();

        QCoro::waitFor(state->saveOpenRouterKey());
        QCOMPARE(state->openRouterKeyMessage(), std::optional<QString>(QStringLiteral("Enter an OpenRouter API key first.")));
        QCOMPARE(harness.gateway.requestCount(), 0);
        QCOMPARE(stored(*state, kAPIKeyKey), std::nullopt);
        QCOMPARE(state->openRouterAuthMethod(), QString());
    }

    void aFailedSaveKeepsEverything_data()
    {
        QTest::addColumn<int>("status"); // 0: no gateway
        QTest::addColumn<QByteArray>("body"); // "%KEY%" stands for the typed key
        QTest::addColumn<QString>("message"); // empty: any text

        QTest::newRow("refused with a detail")
            << 400 << QByteArray(R"({"detail":"Invalid OpenRouter key"})")
            << QStringLiteral("Gateway error 400: Invalid OpenRouter key");
        QTest::newRow("refused with text: the body is not shown")
            << 503 << QByteArray("busy") << QStringLiteral("Gateway error 503: Unknown error");
        QTest::newRow("a list detail echoing the key")
            << 422
            << QByteArray(R"({"detail":[{"type":"string_pattern_mismatch","loc":["body","api_key"],)"
                          R"("msg":"String should match pattern '^sk-or-v1-'","input":"%KEY%"}]})")
            << QStringLiteral("Gateway error 422: String should match pattern '^sk-or-v1-'");
        QTest::newRow("a detail quoting the key")
            << 400 << QByteArray(R"({"detail":"Key %KEY% is not valid"})")
            << QStringLiteral("Gateway error 400: Key [REDACTED] is not valid");
        QTest::newRow("the key in a plain body")
            << 500 << QByteArray("Traceback: put_key(api_key='%KEY%') failed")
            << QStringLiteral("Gateway error 500: Unknown error");
        QTest::newRow("no gateway") << 0 << QByteArray() << QString();
    }
    void aFailedSaveKeepsEverything()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);

        // Not shaped like an OpenRouter key: only knowing it removes it.
        const QString key = QStringLiteral("typed-secret-4242");
        AppStateHarness harness;
        QVERIFY(harness.settings().setString(kAPIKeyKey, QStringLiteral("sk-or-v1-old")));
        QVERIFY(harness.settings().setString(kAuthMethodKey, QStringLiteral("oauth")));
        auto state = harness.make();
        configure(*state);
        state->isEditingOpenRouterKey = true;
        state->openRouterKeyDraft = u' ' + key + u' ';
        forgetPrices(*state);
        if (status == 0)
            state->gatewayURL = refusedURL();
        else
            harness.gateway.reply("PUT", kKeyPath, status, body.replace("%KEY%", key.toUtf8()),
                                  body.startsWith('{') ? "application/json" : "text/plain");
        harness.gateway.clearRequests();

        QCoro::waitFor(state->saveOpenRouterKey());
        const QString shown = state->openRouterKeyMessage().value_or(QString());
        if (message.isEmpty())
            QVERIFY(!shown.isEmpty());
        else
            QCOMPARE(shown, message);
        QVERIFY(shown != QStringLiteral("API key saved."));
        for (const QString &label : {shown, state->openRouterCheckMessage().value_or(QString()),
                                     state->openRouterStatus(), state->lastError().value_or(QString())})
            QVERIFY2(!label.contains(key), qPrintable(label));
        QCOMPARE(state->openRouterKeyDraft(), u' ' + key + u' ');
        QVERIFY(state->isEditingOpenRouterKey());
        QVERIFY(state->openRouterConfigured());
        QCOMPARE(state->openRouterMaskedKey(), QStringLiteral("sk-or-…old"));
        QCOMPARE(state->openRouterAuthMethod(), QStringLiteral("oauth"));
        QCOMPARE(state->openRouterCheckMessage(), std::optional<QString>(QStringLiteral("earlier")));
        QCOMPARE(stored(*state, kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-old")));
        QCOMPARE(stored(*state, kAuthMethodKey), std::optional<QString>(QStringLiteral("oauth")));
        verifyFallbackPrices(*state);
        QCOMPARE(countOf(harness.gateway, "GET", "/health"), 0);
    }

    // --- checking the connection ------------------------------------------------------------

    void connectionCheck_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("credits"); // -1: none
        QTest::addColumn<QString>("masked");
        QTest::addColumn<QString>("checkMessage");

        const QString old = QStringLiteral("sk-or-…old");
        const QString fresh = QStringLiteral("sk-or-…new");
        QTest::newRow("ready with 12.345 credits")
            << 200 << connection(true, true, fresh, QStringLiteral("Connected"), 12.345) << true << true
            << QStringLiteral("OpenRouter ready (credits $12.35)") << 12.345 << fresh << QStringLiteral("Connected");
        QTest::newRow("2.675 credits round as printf rounds")
            << 200 << connection(true, true, fresh, QStringLiteral("Connected"), 2.675) << true << true
            << QStringLiteral("OpenRouter ready (credits $2.67)") << 2.675 << fresh << QStringLiteral("Connected");
        QTest::newRow("0.125 credits: an exact half keeps the even digit")
            << 200 << connection(true, true, fresh, QStringLiteral("Connected"), 0.125) << true << true
            << QStringLiteral("OpenRouter ready (credits $0.12)") << 0.125 << fresh << QStringLiteral("Connected");
        QTest::newRow("0.005 credits") << 200 << connection(true, true, fresh, QStringLiteral("Connected"), 0.005)
                                       << true << true << QStringLiteral("OpenRouter ready (credits $0.01)") << 0.005
                                       << fresh << QStringLiteral("Connected");
        QTest::newRow("1234.5 credits") << 200 << connection(true, true, fresh, QStringLiteral("Connected"), 1234.5)
                                        << true << true << QStringLiteral("OpenRouter ready (credits $1234.50)")
                                        << 1234.5 << fresh << QStringLiteral("Connected");
        QTest::newRow("ready without credits")
            << 200 << connection(true, true, fresh, QStringLiteral("Connected")) << true << true
            << QStringLiteral("OpenRouter ready") << -1.0 << fresh << QStringLiteral("Connected");
        QTest::newRow("not ready: credits dropped")
            << 200 << connection(false, true, fresh, QStringLiteral("Key rejected"), 7.5) << false << true << kNotReady
            << -1.0 << fresh << QStringLiteral("Key rejected");
        QTest::newRow("empty masked key and message")
            << 200 << connection(true, true, QString(), QString(), 5.0) << true << true
            << QStringLiteral("OpenRouter ready (credits $5.00)") << 5.0 << old << QString();
        QTest::newRow("the gateway no longer holds a key")
            << 200 << connection(false, false, QString(), QStringLiteral("No key")) << false << false << kNotReady
            << -1.0 << old << QStringLiteral("No key");
        QTest::newRow("a gateway error")
            << 503 << QJsonObject{{QStringLiteral("detail"), QStringLiteral("OpenRouter unreachable")}} << false << true
            << kNotReady << -1.0 << old << QStringLiteral("Gateway error 503: OpenRouter unreachable");
        const QString key = QStringLiteral("sk-or-v1-") + QStringLiteral("0123456789abcdef").repeated(4);
        QTest::newRow("a reply quoting the key")
            << 200 << connection(false, true, fresh, QStringLiteral("OpenRouter refused ") + key) << false << true
            << kNotReady << -1.0 << fresh << QStringLiteral("OpenRouter refused [REDACTED]");
        QTest::newRow("an error echoing the key")
            << 502
            << QJsonObject{{QStringLiteral("detail"),
                            QJsonArray{QJsonObject{{QStringLiteral("msg"), QStringLiteral("Upstream refused the key")},
                                                   {QStringLiteral("input"), key}}}}}
            << false << true << kNotReady << -1.0 << old << QStringLiteral("Gateway error 502: Upstream refused the key");
        QTest::newRow("an error body that is not a detail")
            << 500 << QJsonObject{{QStringLiteral("error"), key}} << false << true << kNotReady << -1.0 << old
            << QStringLiteral("Gateway error 500: Unknown error");
    }
    void connectionCheck()
    {
        QFETCH(int, httpStatus);
        QFETCH(QJsonObject, reply);
        QFETCH(bool, ready);
        QFETCH(bool, configured);
        QFETCH(QString, status);
        QFETCH(double, credits);
        QFETCH(QString, masked);
        QFETCH(QString, checkMessage);

        AppStateHarness harness;
        auto state = harness.make();
        configure(*state);
        state->openRouterReady = !ready;
        harness.gateway.replyJson("POST", kCheckPath, httpStatus, reply);
        harness.gateway.clearRequests();

        QCoro::waitFor(state->checkOpenRouterConnection());
        QCOMPARE(countOf(harness.gateway, "POST", kCheckPath), 1);
        QCOMPARE(state->openRouterReady(), ready);
        QCOMPARE(state->openRouterConfigured(), configured);
        QCOMPARE(state->openRouterStatus(), status);
        QCOMPARE(state->openRouterCreditsRemaining(), credits < 0 ? std::nullopt : std::optional<double>(credits));
        QCOMPARE(state->openRouterMaskedKey(), masked);
        // The explicit check shows the reply's message, even an empty one.
        QVERIFY(state->openRouterCheckMessage().has_value());
        QCOMPARE(*state->openRouterCheckMessage(), checkMessage);
    }

    void aCheckWithoutAKeySendsNothing()
    {
        AppStateHarness harness;
        auto state = harness.make();
        configure(*state);
        state->openRouterConfigured = false;
        harness.gateway.clearRequests();

        QCoro::waitFor(state->checkOpenRouterConnection());
        QCOMPARE(harness.gateway.requestCount(), 0);
        QCOMPARE(state->openRouterStatus(), kNotConfigured);
        QCOMPARE(state->openRouterCheckMessage(), std::optional<QString>(kNotConfigured));
        QVERIFY(!state->openRouterReady());
        QCOMPARE(state->openRouterCreditsRemaining(), std::nullopt);
    }

    void theRefreshKeepsEarlierTexts_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("masked");
        QTest::addColumn<QString>("checkMessage");
        QTest::addColumn<int>("requests");

        QTest::newRow("empty masked key and message keep the shown ones")
            << true << 200 << connection(true, true, QString(), QString()) << QStringLiteral("OpenRouter ready")
            << QStringLiteral("sk-or-…old") << QStringLiteral("earlier") << 1;
        QTest::newRow("a message replaces the shown one")
            << true << 200 << connection(false, true, QStringLiteral("sk-or-…new"), QStringLiteral("Out of credits"))
            << kNotReady << QStringLiteral("sk-or-…new") << QStringLiteral("Out of credits") << 1;
        QTest::newRow("a failure is the reason")
            << true << 500 << QJsonObject{{QStringLiteral("detail"), QStringLiteral("boom")}} << kNotReady
            << QStringLiteral("sk-or-…old") << QStringLiteral("Gateway error 500: boom") << 1;
        QTest::newRow("not configured: no request")
            << false << 200 << connection(true, true, QString(), QString()) << kNotConfigured
            << QStringLiteral("sk-or-…old") << kNoKey << 0;
    }
    void theRefreshKeepsEarlierTexts()
    {
        QFETCH(bool, configured);
        QFETCH(int, httpStatus);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, status);
        QFETCH(QString, masked);
        QFETCH(QString, checkMessage);
        QFETCH(int, requests);

        AppStateHarness harness;
        auto state = harness.make();
        configure(*state);
        state->openRouterConfigured = configured;
        harness.gateway.replyJson("POST", kCheckPath, httpStatus, reply);
        harness.gateway.clearRequests();

        QCoro::waitFor(state->refreshOpenRouterStatus());
        QCOMPARE(countOf(harness.gateway, "POST", kCheckPath), requests);
        QCOMPARE(state->openRouterStatus(), status);
        QCOMPARE(state->openRouterMaskedKey(), masked);
        QCOMPARE(state->openRouterCheckMessage(), std::optional<QString>(checkMessage));
    }

    void keyStatusRefresh_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("configured");
        QTest::newRow("a key is configured") << 200 << true;
        QTest::newRow("no key") << 200 << false;
        QTest::newRow("the request fails") << 500 << false;
    }
    void keyStatusRefresh()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, configured);

        AppStateHarness harness;
        auto state = harness.make();
        configure(*state);
        state->isEditingOpenRouterKey = configured;
        state->openRouterKeyDraft = QStringLiteral("half typed");
        harness.gateway.replyJson("GET", kKeyPath, httpStatus,
                                  httpStatus == 200 ? keyStatus(configured, configured ? QStringLiteral("sk-or-…new")
                                                                                       : QString(), false)
                                                    : QJsonObject{{QStringLiteral("detail"), QStringLiteral("boom")}});

        QCoro::waitFor(state->refreshOpenRouterKeyStatus());
        if (httpStatus != 200) { // silent: nothing changes
            QVERIFY(state->openRouterConfigured());
            QCOMPARE(state->openRouterMaskedKey(), QStringLiteral("sk-or-…old"));
            QVERIFY(state->openRouterKeyRequired());
            QCOMPARE(state->openRouterKeyDraft(), QStringLiteral("half typed"));
            QVERIFY(!state->isEditingOpenRouterKey());
            QCOMPARE(state->openRouterCheckMessage(), std::optional<QString>(QStringLiteral("earlier")));
            QVERIFY(state->openRouterReady());
            return;
        }
        QCOMPARE(state->openRouterConfigured(), configured);
        QVERIFY(!state->openRouterKeyRequired());
        QCOMPARE(state->isEditingOpenRouterKey(), !configured);
        if (configured) {
            QCOMPARE(state->openRouterMaskedKey(), QStringLiteral("sk-or-…new"));
            QCOMPARE(state->openRouterKeyDraft(), QString());
            QCOMPARE(state->openRouterCheckMessage(), std::optional<QString>(QStringLiteral("earlier")));
        } else {
            QCOMPARE(state->openRouterMaskedKey(), QString());
            QCOMPARE(state->openRouterKeyDraft(), QStringLiteral("half typed"));
            QCOMPARE(state->openRouterStatus(), kNotConfigured);
            QCOMPARE(state->openRouterCheckMessage(), std::optional<QString>(kNoKey));
            QVERIFY(!state->openRouterReady());
            QCOMPARE(state->openRouterCreditsRemaining(), std::nullopt);
        }
    }

    // Whatever the gateway says about a held key passes the same redaction:
    // a "masked" key that is the whole key, or an escaped one, a health text
    // and a check message holding it.
    void gatewayTextsNeverShowTheHeldKey_data()
    {
        QTest::addColumn<QString>("spelling");
        const QString key = QStringLiteral("sk-or-v1-") + QStringLiteral("c0ffee00").repeated(8);
        QTest::newRow("whole") << key;
        QTest::newRow("HTML-escaped") << QStringLiteral("&quot;") + QString(key).replace(u'-', QStringLiteral("&#45;"))
                                             + QStringLiteral("&quot;");
        QTest::newRow("hex") << QString::fromLatin1(key.toLatin1().toHex());
        QTest::newRow("second half only") << key.mid(40);
    }
    void gatewayTextsNeverShowTheHeldKey()
    {
        QFETCH(QString, spelling);
        const QString key = QStringLiteral("sk-or-v1-") + QStringLiteral("c0ffee00").repeated(8);
        AppStateHarness harness;
        QVERIFY(harness.settings().setString(kAPIKeyKey, key));
        harness.gateway.replyJson("GET", "/health", 200,
                                  QJsonObject{{QStringLiteral("status"), QStringLiteral("starting with ") + spelling},
                                              {QStringLiteral("gateway"), QStringLiteral("starting")}});
        harness.gateway.replyJson("GET", kKeyPath, 200, keyStatus(true, spelling));
        harness.gateway.replyJson("POST", kCheckPath, 200,
                                  connection(false, true, spelling, QStringLiteral("rejected ") + spelling));
        auto state = harness.make();
        QCoro::waitFor(state->refreshHealth(false));
        QCoro::waitFor(state->checkOpenRouterConnection());

        const QString tail = key.right(12);
        for (const QString &shown : {state->openRouterMaskedKey(), state->gatewayStatus(),
                                     state->openRouterCheckMessage().value_or(QString())}) {
            QVERIFY2(!shown.contains(tail, Qt::CaseInsensitive) && !shown.contains(spelling.right(12)),
                     qPrintable(shown));
            QVERIFY2(shown.contains(QStringLiteral("[REDACTED]")) || shown == text::heldKeyText(), qPrintable(shown));
        }
        // The settings file holds the key where it belongs, and nowhere else.
        QJsonObject settings = QJsonDocument::fromJson(readAll(harness.settingsPath())).object();
        QCOMPARE(settings.take(kAPIKeyKey).toString(), key);
        QVERIFY(!QJsonDocument(settings).toJson().contains(spelling.right(12).toUtf8()));
    }

    // --- clearing the key -------------------------------------------------------------------

    void clearingRemovesTheKeyOnlyOnceTheGatewayDeletedIt()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setString(kAPIKeyKey, QStringLiteral("sk-or-v1-old")));
        QVERIFY(harness.settings().setString(kAuthMethodKey, QStringLiteral("manual")));
        auto state = harness.make();
        configure(*state);
        state->openRouterKeyDraft = QStringLiteral("draft");
        state->openRouterKeyMessage = QStringLiteral("API key saved.");
        forgetPrices(*state);
        const Held deletes = hold(harness.gateway, "DELETE", kKeyPath);
        const Held health = hold(harness.gateway, "GET", "/health");
        harness.gateway.clearRequests();

        auto clear = state->clearOpenRouterKey();
        QTRY_COMPARE_WITH_TIMEOUT(deletes->size(), 1, kWait);
        QCOMPARE(stored(*state, kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-old")));
        QCOMPARE(stored(*state, kAuthMethodKey), std::optional<QString>(QStringLiteral("manual")));
        QVERIFY(state->openRouterConfigured());

        deletes->first().sendJson(200, keyStatus(false, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(health->size(), 1, kWait);
        QVERIFY(!state->openRouterConfigured());
        QCOMPARE(state->openRouterMaskedKey(), QString());
        QCOMPARE(state->openRouterKeyDraft(), QString());
        QVERIFY(state->isEditingOpenRouterKey());
        QCOMPARE(state->openRouterKeyMessage(), std::optional<QString>(kCleared));
        QCOMPARE(state->openRouterAuthMethod(), QString());
        QCOMPARE(state->openRouterStatus(), kNotConfigured);
        QCOMPARE(state->openRouterCheckMessage(), std::optional<QString>(kCleared));
        QVERIFY(!state->openRouterReady());
        QCOMPARE(state->openRouterCreditsRemaining(), std::nullopt);
        QVERIFY(!state->defaults().contains(kAPIKeyKey));
        QVERIFY(!state->defaults().contains(kAuthMethodKey));
        verifyFallbackPrices(*state);

        health->first().sendJson(200, healthyBody());
        QCoro::waitFor(std::move(clear));
        QVERIFY(!state->defaults().contains(kAPIKeyKey));
    }

    void aFailedClearKeepsTheKey()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setString(kAPIKeyKey, QStringLiteral("sk-or-v1-old")));
        QVERIFY(harness.settings().setString(kAuthMethodKey, QStringLiteral("oauth")));
        auto state = harness.make();
        configure(*state);
        state->openRouterKeyDraft = QStringLiteral("draft");
        harness.gateway.replyJson("DELETE", kKeyPath, 500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("locked")}});
        harness.gateway.clearRequests();

        QCoro::waitFor(state->clearOpenRouterKey());
        QCOMPARE(state->openRouterKeyMessage(), std::optional<QString>(QStringLiteral("Gateway error 500: locked")));
        QCOMPARE(stored(*state, kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-old")));
        QCOMPARE(stored(*state, kAuthMethodKey), std::optional<QString>(QStringLiteral("oauth")));
        QCOMPARE(state->openRouterAuthMethod(), QStringLiteral("oauth"));
        QVERIFY(state->openRouterConfigured());
        QCOMPARE(state->openRouterMaskedKey(), QStringLiteral("sk-or-…old"));
        QCOMPARE(state->openRouterKeyDraft(), QStringLiteral("draft"));
        QCOMPARE(state->openRouterStatus(), QStringLiteral("OpenRouter ready"));
        QCOMPARE(state->openRouterCheckMessage(), std::optional<QString>(QStringLiteral("earlier")));
        QCOMPARE(countOf(harness.gateway, "GET", "/health"), 0);
    }

    void beginEditingClearsTheField()
    {
        AppStateHarness harness;
        auto state = harness.make();
        configure(*state);
        state->openRouterKeyDraft = QStringLiteral("old draft");
        state->openRouterKeyMessage = QStringLiteral("API key saved.");
        state->beginEditingOpenRouterKey();
        QVERIFY(state->isEditingOpenRouterKey());
        QCOMPARE(state->openRouterKeyDraft(), QString());
        QCOMPARE(state->openRouterKeyMessage(), std::nullopt);
        QCOMPARE(state->openRouterCheckMessage(), std::nullopt);
        QCOMPARE(state->openRouterStatus(), QStringLiteral("OpenRouter ready"));
    }

    void cancellingTheEditDropsTheTypedKey()
    {
        AppStateHarness harness;
        auto state = harness.make();
        configure(*state);
        state->beginEditingOpenRouterKey();
        state->openRouterKeyDraft = QStringLiteral("sk-or-half");
        const QString message = QStringLiteral("Enter an OpenRouter API key first.");
        state->openRouterKeyMessage = message;
        harness.gateway.clearRequests();
        state->cancelEditingOpenRouterKey();
        QVERIFY(!state->isEditingOpenRouterKey());
        QCOMPARE(state->openRouterKeyDraft(), QString());
        QCOMPARE(state->openRouterKeyMessage(), std::optional<QString>(message));
        QCOMPARE(state->openRouterMaskedKey(), QStringLiteral("sk-or-…old"));
        QCOMPARE(harness.gateway.requests().size(), 0);
    }

    // --- the General tab shown --------------------------------------------------------------

    // The key status first; then a default temperature outside 0…1 is
    // corrected and stored, one inside is left as it is (a correction would
    // round it), and nothing is corrected once the tab is gone.
    void generalTabRefreshesTheKeyThenCorrectsTheTemperature_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("storedAgain");
        QTest::newRow("1.3") << 1.3 << true << 1.0 << true;
        QTest::newRow("-0.2") << -0.2 << true << 0.0 << true;
        QTest::newRow("0.75 kept") << 0.75 << true << 0.75 << false;
        QTest::newRow("1.3, tab gone") << 1.3 << false << 1.3 << false;
    }
    void generalTabRefreshesTheKeyThenCorrectsTheTemperature()
    {
        QFETCH(double, value);
        QFETCH(bool, shown);
        QFETCH(double, expected);
        QFETCH(bool, storedAgain);

        AppStateHarness harness;
        auto state = harness.make();
        configure(*state);
        harness.gateway.replyJson("GET", kKeyPath, 200, keyStatus(true, QStringLiteral("sk-or-…new")));
        state->defaultTemperature = value;
        const std::optional<double> before = state->defaults().storedNumber(QStringLiteral("qelt.defaultTemperature"));
        harness.gateway.clearRequests();

        std::optional<QString> keyWhenAsked;
        QCoro::waitFor(state->refreshGeneralPreferences([&] {
            keyWhenAsked = state->openRouterMaskedKey();
            return shown;
        }));

        QCOMPARE(keyWhenAsked, std::optional<QString>(QStringLiteral("sk-or-…new")));
        QCOMPARE(countOf(harness.gateway, "GET", kKeyPath), 1);
        QCOMPARE(state->defaultTemperature(), expected);
        QCOMPARE(state->defaults().storedNumber(QStringLiteral("qelt.defaultTemperature")),
                 storedAgain ? std::optional<double>(expected) : before);
        if (storedAgain)
            QCOMPARE(state->temperature(), expected);
    }

    // --- browser sign-in --------------------------------------------------------------------

    void signInSavesTheKeyTheGatewayAccepted()
    {
        SignIn rig;
        FakeGateway &gateway = rig.harness.gateway;
        gateway.replyJson("POST", kExchangePath, 200, QJsonObject{{QStringLiteral("key"), QStringLiteral("sk-or-v1-oauth")}});
        gateway.replyJson("POST", kCheckPath, 200,
                          connection(true, true, QStringLiteral("sk-or-…auth"), QStringLiteral("Connected"), 4.5));
        const Held puts = hold(gateway, "PUT", kKeyPath);
        rig.state->openRouterKeyMessage = QStringLiteral("earlier");
        rig.state->openRouterKeyDraft = QStringLiteral("typed");
        rig.state->isEditingOpenRouterKey = true;

        auto signIn = rig.state->connectOpenRouterWithOAuth();
        QVERIFY(rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(puts->size(), 1, kWait);
        QCOMPARE(rig.opened.size(), 1);
        QCOMPARE(requestsTo(gateway, "POST", kExchangePath).first().json().toObject().value(QStringLiteral("code")).toString(),
                 QStringLiteral("code-123"));
        QCOMPARE(requestsTo(gateway, "PUT", kKeyPath).first().json().toObject(),
                 (QJsonObject{{QStringLiteral("api_key"), QStringLiteral("sk-or-v1-oauth")}}));
        QCOMPARE(stored(*rig.state, kAPIKeyKey), std::nullopt);
        QVERIFY(rig.state->isOpenRouterOAuthInFlight());

        puts->first().sendJson(200, keyStatus(true, QStringLiteral("sk-or-…auth"), true));
        QCoro::waitFor(std::move(signIn));
        QVERIFY(!rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(),
                 std::optional<QString>(QStringLiteral("Signed in with OpenRouter — key saved.")));
        QCOMPARE(rig.state->openRouterAuthMethod(), QStringLiteral("oauth"));
        QCOMPARE(stored(*rig.state, kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-oauth")));
        QCOMPARE(stored(*rig.state, kAuthMethodKey), std::optional<QString>(QStringLiteral("oauth")));
        QVERIFY(rig.state->openRouterConfigured());
        QCOMPARE(rig.state->openRouterMaskedKey(), QStringLiteral("sk-or-…auth"));
        QCOMPARE(rig.state->openRouterKeyDraft(), QString());
        QVERIFY(!rig.state->isEditingOpenRouterKey());
        // The connection check ran, then the prices; no health check.
        QVERIFY(rig.state->openRouterReady());
        QCOMPARE(rig.state->openRouterStatus(), QStringLiteral("OpenRouter ready (credits $4.50)"));
        QCOMPARE(rig.state->openRouterCheckMessage(), std::optional<QString>(QStringLiteral("Connected")));
        const int check = indexOf(gateway, "POST", kCheckPath);
        const int pricing = indexOf(gateway, "GET", "/v1/models/pricing");
        QVERIFY(check > indexOf(gateway, "PUT", kKeyPath));
        QVERIFY(pricing > check);
        QCOMPARE(countOf(gateway, "GET", "/health"), 0);
        QCOMPARE(fileMode(rig.harness.settingsPath()), 0600);
    }

    void aCancelledSignInStoresNothing()
    {
        SignIn rig;
        rig.browserCallsBack = false; // the user closes the tab
        auto signIn = rig.state->connectOpenRouterWithOAuth();
        QVERIFY(rig.state->isOpenRouterOAuthInFlight());
        QTRY_COMPARE_WITH_TIMEOUT(rig.opened.size(), 1, kWait);

        rig.state->openRouterOAuth().cancel();
        QCoro::waitFor(std::move(signIn));
        QVERIFY(!rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(), std::optional<QString>(QStringLiteral("OpenRouter sign-in cancelled.")));
        QCOMPARE(rig.harness.gateway.requestCount(), 0);
        QCOMPARE(stored(*rig.state, kAPIKeyKey), std::nullopt);
        QCOMPARE(rig.state->openRouterAuthMethod(), QString());
    }

    void aFailedSignInStoresNothing_data()
    {
        QTest::addColumn<int>("failure"); // 0: no browser, 1: exchange refused, 2: gateway refuses the key
        QTest::addColumn<QString>("message");
        QTest::newRow("no browser") << 0 << QStringLiteral("Could not open your browser for OpenRouter sign-in.");
        QTest::newRow("the key exchange fails")
            << 1 << QStringLiteral("OpenRouter key exchange failed (HTTP 401): unauthorized");
        QTest::newRow("the gateway refuses the key") << 2 << QStringLiteral("Gateway error 422: Key rejected");
        QTest::newRow("the gateway's refusal echoes the key") << 3 << QStringLiteral("Gateway error 422: Key rejected");
    }
    void aFailedSignInStoresNothing()
    {
        QFETCH(int, failure);
        QFETCH(QString, message);

        SignIn rig;
        FakeGateway &gateway = rig.harness.gateway;
        QVERIFY(rig.state->defaults().setString(kAPIKeyKey, QStringLiteral("sk-or-v1-old")));
        QVERIFY(rig.state->defaults().setString(kAuthMethodKey, QStringLiteral("manual")));
        rig.state->openRouterAuthMethod = QStringLiteral("manual");
        rig.browserOpens = failure != 0;
        if (failure == 1)
            gateway.reply("POST", kExchangePath, 401, "unauthorized\n", "text/plain");
        else
            gateway.replyJson("POST", kExchangePath, 200, QJsonObject{{QStringLiteral("key"), QStringLiteral("sk-or-v1-new")}});
        if (failure == 3)
            gateway.replyJson("PUT", kKeyPath, 422,
                              QJsonObject{{QStringLiteral("detail"),
                                           QJsonArray{QJsonObject{{QStringLiteral("msg"), QStringLiteral("Key rejected")},
                                                                  {QStringLiteral("input"), QStringLiteral("sk-or-v1-new")}}}}});
        else
            gateway.replyJson("PUT", kKeyPath, 422, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Key rejected")}});

        QCoro::waitFor(rig.state->connectOpenRouterWithOAuth());
        QVERIFY(!rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(), std::optional<QString>(message));
        QCOMPARE(stored(*rig.state, kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-old")));
        QCOMPARE(stored(*rig.state, kAuthMethodKey), std::optional<QString>(QStringLiteral("manual")));
        QCOMPARE(rig.state->openRouterAuthMethod(), QStringLiteral("manual"));
        QCOMPARE(countOf(gateway, "PUT", kKeyPath), failure >= 2 ? 1 : 0);
        QCOMPARE(countOf(gateway, "POST", kCheckPath), 0);
    }

    void aSecondSignInMeanwhileIsRefused()
    {
        SignIn rig;
        rig.browserCallsBack = false;
        auto first = rig.state->connectOpenRouterWithOAuth();
        QTRY_COMPARE_WITH_TIMEOUT(rig.opened.size(), 1, kWait);
        rig.state->openRouterKeyMessage = QStringLiteral("shown meanwhile");

        QSignalSpy changes(rig.state.get(), &AppState::openRouterChanged);
        auto second = rig.state->connectOpenRouterWithOAuth();
        QVERIFY(second.isReady());
        QCOMPARE(changes.count(), 0);
        QCOMPARE(rig.state->openRouterKeyMessage(), std::optional<QString>(QStringLiteral("shown meanwhile")));
        QTest::qWait(50);
        QCOMPARE(rig.opened.size(), 1);
        QVERIFY(rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterOAuth().state(), OpenRouterOAuthCoordinator::State::waitingForBrowser);

        rig.state->openRouterOAuth().cancel();
        QCoro::waitFor(std::move(first));
        QVERIFY(!rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(), std::optional<QString>(QStringLiteral("OpenRouter sign-in cancelled.")));
    }

    // "Cancel sign-in" while the browser is open or the code is being
    // exchanged: cancelled at once, nothing stored, no request to the
    // gateway, and the run's own end later changes nothing.
    void cancelBeforeTheKeyStoresNothing_data()
    {
        QTest::addColumn<bool>("duringExchange");
        QTest::newRow("waiting for the browser") << false;
        QTest::newRow("exchanging the code") << true;
    }
    void cancelBeforeTheKeyStoresNothing()
    {
        QFETCH(bool, duringExchange);

        SignIn rig;
        FakeGateway &gateway = rig.harness.gateway;
        rig.browserCallsBack = duringExchange;
        const Held exchanges = hold(gateway, "POST", kExchangePath);
        QVERIFY(rig.state->defaults().setString(kAPIKeyKey, QStringLiteral("sk-or-v1-old")));
        const QByteArray settingsBefore = readAll(rig.harness.settingsPath());

        auto signIn = rig.state->connectOpenRouterWithOAuth();
        QTRY_COMPARE_WITH_TIMEOUT(rig.opened.size(), 1, kWait);
        if (duringExchange)
            QTRY_COMPARE_WITH_TIMEOUT(exchanges->size(), 1, kWait);
        QVERIFY(rig.state->canCancelOpenRouterSignIn());

        rig.state->cancelOpenRouterSignIn();
        QVERIFY(!rig.state->isOpenRouterOAuthInFlight());
        QVERIFY(!rig.state->canCancelOpenRouterSignIn());
        QCOMPARE(rig.state->openRouterKeyMessage(), std::optional<QString>(QStringLiteral("OpenRouter sign-in cancelled.")));
        if (duringExchange) // the answer comes too late for anyone
            exchanges->first().sendJson(200, QJsonObject{{QStringLiteral("key"), QStringLiteral("sk-or-v1-late")}});
        QCoro::waitFor(std::move(signIn));

        QCOMPARE(rig.state->openRouterKeyMessage(), std::optional<QString>(QStringLiteral("OpenRouter sign-in cancelled.")));
        QVERIFY(!rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(countOf(gateway, "PUT", kKeyPath), 0);
        QCOMPARE(gateway.requestCount(), duringExchange ? 1 : 0);
        QCOMPARE(stored(*rig.state, kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-old")));
        QCOMPARE(readAll(rig.harness.settingsPath()), settingsBefore);
        QCOMPARE(rig.state->openRouterAuthMethod(), QString());
        QVERIFY(!rig.state->openRouterConfigured());
    }

    // Once the key is obtained the run is a success: no cancel is offered, a
    // cancel asked for anyway changes nothing, and the success message stays.
    void afterTheKeyTheRunCompletes()
    {
        SignIn rig;
        FakeGateway &gateway = rig.harness.gateway;
        gateway.replyJson("POST", kExchangePath, 200, QJsonObject{{QStringLiteral("key"), QStringLiteral("sk-or-v1-oauth")}});
        const Held puts = hold(gateway, "PUT", kKeyPath);
        const Held checks = hold(gateway, "POST", kCheckPath);

        auto signIn = rig.state->connectOpenRouterWithOAuth();
        QTRY_COMPARE_WITH_TIMEOUT(puts->size(), 1, kWait);
        QVERIFY(rig.state->isOpenRouterOAuthInFlight());
        QVERIFY(!rig.state->canCancelOpenRouterSignIn());
        rig.state->cancelOpenRouterSignIn();
        QVERIFY(rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(), std::nullopt);

        puts->first().sendJson(200, keyStatus(true, QStringLiteral("sk-or-…auth"), true));
        QTRY_COMPARE_WITH_TIMEOUT(checks->size(), 1, kWait);
        const std::optional<QString> signedIn(QStringLiteral("Signed in with OpenRouter — key saved."));
        QCOMPARE(rig.state->openRouterKeyMessage(), signedIn);
        QCOMPARE(stored(*rig.state, kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-oauth")));
        // The check is under way: the run has not ended, and still cannot be cancelled.
        QVERIFY(rig.state->isOpenRouterOAuthInFlight());
        QVERIFY(!rig.state->canCancelOpenRouterSignIn());
        rig.state->cancelOpenRouterSignIn();
        QCOMPARE(rig.state->openRouterKeyMessage(), signedIn);

        checks->first().sendJson(200, connection(true, true, QStringLiteral("sk-or-…auth"), QStringLiteral("Connected"), 4.5));
        QCoro::waitFor(std::move(signIn));
        QVERIFY(!rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(), signedIn);
        QCOMPARE(stored(*rig.state, kAuthMethodKey), std::optional<QString>(QStringLiteral("oauth")));
    }

    // Cancelled and started again before the first run noticed: the first
    // run's late end leaves the second one's state and messages alone.
    void anOlderRunEndingLateChangesNothing()
    {
        SignIn rig;
        FakeGateway &gateway = rig.harness.gateway;
        rig.browserCallsBack = false;
        gateway.replyJson("POST", kExchangePath, 200, QJsonObject{{QStringLiteral("key"), QStringLiteral("sk-or-v1-second")}});
        gateway.replyJson("POST", kCheckPath, 200,
                          connection(true, true, QStringLiteral("sk-or-…cond"), QStringLiteral("Connected"), 1.0));
        const Held puts = hold(gateway, "PUT", kKeyPath);
        auto first = rig.state->connectOpenRouterWithOAuth();
        QTRY_COMPARE_WITH_TIMEOUT(rig.opened.size(), 1, kWait);
        rig.state->cancelOpenRouterSignIn();

        rig.browserCallsBack = true;
        auto second = rig.state->connectOpenRouterWithOAuth();
        QCoro::waitFor(std::move(first));
        QVERIFY(rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(puts->size(), 1, kWait);
        QCOMPARE(rig.opened.size(), 2);
        QVERIFY(rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(), std::nullopt);

        puts->first().sendJson(200, keyStatus(true, QStringLiteral("sk-or-…cond"), true));
        QCoro::waitFor(std::move(second));
        QVERIFY(!rig.state->isOpenRouterOAuthInFlight());
        QCOMPARE(rig.state->openRouterKeyMessage(),
                 std::optional<QString>(QStringLiteral("Signed in with OpenRouter — key saved.")));
        QCOMPARE(stored(*rig.state, kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-second")));
    }
};

QTEST_GUILESS_MAIN(TestAppStateOpenRouter)
#include "tst_appstate_openrouter.moc"
