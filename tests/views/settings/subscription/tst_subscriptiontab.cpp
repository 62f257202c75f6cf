// The Subscription tab of the preferences: browser sign-in and its cancel,
// the stored key and the key field, the connection check and the local
// guardrails, on the real state, its real sign-in coordinator and the fake
// gateway.
#include "models/appstate/AppState.h"
#include "services/OpenRouterOAuthCoordinator.h"
#include "support/GatewayRequests.h"
#include "support/SignIn.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "support/gui/Settle.h"
#include "views/ViewContext.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/subscription/SubscriptionSettingsTab.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

constexpr int kWait = 20000;
const QByteArray kKeyPath = "/v1/settings/openrouter-key";
const QByteArray kCheckPath = "/v1/settings/openrouter-key/check";
const QByteArray kExchangePath = SignIn::kExchangePath;
const QString kAPIKeyKey = QStringLiteral("qelt.openRouterAPIKey");
const QString kCancelled = QStringLiteral("OpenRouter sign-in cancelled.");
const QString kSaved = QStringLiteral("API key saved.");
const QString kCleared = QStringLiteral("API key cleared. Add a key to use live models.");

QJsonObject keyStatus(bool configured, const QString &masked)
{
    return {{QStringLiteral("configured"), configured},
            {QStringLiteral("masked_key"), masked},
            {QStringLiteral("required"), true}};
}

QJsonObject connection(bool ready, const QString &message)
{
    return {{QStringLiteral("ready"), ready},
            {QStringLiteral("configured"), true},
            {QStringLiteral("masked_key"), QStringLiteral("sk-or-v1-…abcd")},
            {QStringLiteral("message"), message}};
}

// The tab, shown, on a ViewContext over the sign-in rig's state.
struct Tab
{
    Tab()
    {
        tab.resize(680, 900);
        tab.show();
        if (!QTest::qWaitForWindowExposed(&tab))
            qFatal("the tab was not shown");
    }

    ThemeFixture theme; // first, so the rig's HOME is the one in force
    SignIn rig;
    FakeFileDialogs fileDialogs;
    FakeClipboard clipboard;
    AppState &state = *rig.state;
    FakeGateway &gateway = rig.harness.gateway;
    StartedRequests started{state};
    ViewContext context{state, theme.store, fileDialogs, clipboard};
    SubscriptionSettingsTab tab{context};

    template<typename T>
    T *get(const char *name) const
    {
        T *found = tab.findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }
    QPushButton *button(const char *name) const { return get<QPushButton>(name); }
    ElidedLabel *line(const char *name) const { return get<ElidedLabel>(name); }
    QString text(const char *name) const { return get<QLabel>(name)->text(); }
    bool shown(const char *name) const { return get<QWidget>(name)->isVisible(); }
    QLineEdit *field() const { return get<QLineEdit>("subscription.keyField"); }

    bool showsStoredForm() const
    {
        const auto *forms = get<QStackedWidget>("subscription.keyForms");
        return forms->currentWidget() == get<QWidget>("subscription.storedKeyForm");
    }

    void click(const char *name) const { QTest::mouseClick(button(name), Qt::LeftButton); }

    // A key the gateway holds, as the health check leaves it.
    void configure(const QString &method = QStringLiteral("manual"))
    {
        state.openRouterConfigured = true;
        state.openRouterMaskedKey = QStringLiteral("sk-or-v1-…abcd");
        state.openRouterAuthMethod = method;
        state.isEditingOpenRouterKey = false;
        state.openRouterCheckMessage = std::nullopt;
        state.openRouterKeyMessage = std::nullopt;
    }
};

QColor colourOf(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

} // namespace

class TestSubscriptionTab : public QObject
{
    Q_OBJECT

private slots:
    void keySectionFollowsTheState_data()
    {
        QTest::addColumn<int>("setup"); // 0 nothing stored, 1 stored, 2 "Update key" pressed, 3 sign-in running
        QTest::addColumn<bool>("storedForm");
        QTest::addColumn<bool>("noKeyLine");
        QTest::addColumn<bool>("cancelEdit");
        QTest::addColumn<bool>("signInRunning");
        QTest::newRow("nothing stored") << 0 << false << true << false << false;
        QTest::newRow("stored, not editing") << 1 << true << false << false << false;
        QTest::newRow("editing after Update key") << 2 << false << false << true << false;
        QTest::newRow("sign-in running") << 3 << false << true << false << true;
    }
    void keySectionFollowsTheState()
    {
        QFETCH(int, setup);
        QFETCH(bool, storedForm);
        QFETCH(bool, noKeyLine);
        QFETCH(bool, cancelEdit);
        QFETCH(bool, signInRunning);

        Tab t;
        t.rig.browserCallsBack = false;
        if (setup == 1 || setup == 2)
            t.configure();
        if (setup == 2) {
            t.state.openRouterKeyMessage = QStringLiteral("earlier");
            t.state.openRouterCheckMessage = QStringLiteral("earlier check");
            t.click("subscription.updateKey");
            QCOMPARE(t.state.openRouterKeyMessage(), std::nullopt);
            QCOMPARE(t.state.openRouterCheckMessage(), std::nullopt);
        }
        if (setup == 3) {
            t.click("subscription.signIn");
            QTRY_COMPARE_WITH_TIMEOUT(t.rig.opened.size(), 1, kWait);
        }

        QCOMPARE(t.showsStoredForm(), storedForm);
        QCOMPARE(t.shown("subscription.updateKey"), storedForm);
        QCOMPARE(t.shown("subscription.clearKey"), storedForm);
        QCOMPARE(t.shown("subscription.checkConnection"), storedForm);
        QCOMPARE(t.shown("subscription.keyField"), !storedForm);
        QCOMPARE(t.shown("subscription.saveKey"), !storedForm);
        QCOMPARE(t.shown("subscription.noKey"), noKeyLine);
        QCOMPARE(t.shown("subscription.cancelEdit"), cancelEdit);
        QVERIFY(!t.shown("subscription.keyMessage"));
        QVERIFY(!t.shown("subscription.checkMessage"));
        if (!storedForm) {
            QVERIFY(!t.button("subscription.saveKey")->isEnabled());
            QCOMPARE(t.field()->placeholderText(), QStringLiteral("sk-or-v1-…"));
            QCOMPARE(t.field()->echoMode(), QLineEdit::Password);
        }

        QPushButton *signIn = t.button("subscription.signIn");
        QCOMPARE(signIn->isEnabled(), !signInRunning);
        QCOMPARE(t.shown("subscription.cancelSignIn"), signInRunning);
        QCOMPARE(t.shown("subscription.signInWaiting"), signInRunning);
        QCOMPARE(signIn->text(), signInRunning ? QString() : QStringLiteral("Sign in with OpenRouter"));
        QCOMPARE(signIn->accessibleName(),
                 signInRunning ? QStringLiteral("Waiting for OpenRouter…") : QStringLiteral("Sign in with OpenRouter"));
        QCOMPARE(signIn->icon().isNull(), signInRunning);
        QCOMPARE(signIn->toolTip(), QStringLiteral("Opens your browser so you can authorize QELT."));

        if (signInRunning) {
            // The key section stays usable meanwhile.
            QTest::keyClicks(t.field(), QStringLiteral("sk-or-v1-typed"));
            QCOMPARE(t.state.openRouterKeyDraft(), QStringLiteral("sk-or-v1-typed"));
            QVERIFY(t.button("subscription.saveKey")->isEnabled());
            t.click("subscription.cancelSignIn");
        }
        if (cancelEdit) {
            QTest::keyClicks(t.field(), QStringLiteral("sk"));
            t.click("subscription.cancelEdit");
            QVERIFY(t.showsStoredForm());
            QCOMPARE(t.state.openRouterKeyDraft(), QString());
            QVERIFY(!t.state.isEditingOpenRouterKey());
        }
    }

    void aDraftOfWhiteSpaceCannotBeSaved()
    {
        Tab t;
        QLineEdit *field = t.field();
        QPushButton *save = t.button("subscription.saveKey");
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("   "));
        QCOMPARE(t.state.openRouterKeyDraft(), QStringLiteral("   "));
        QVERIFY(!save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        // Return in the field does nothing either.
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, QStringLiteral("x"));
        QVERIFY(save->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        // A save would have begun at the key press.
        QVERIFY(settle(t.state));
        QCOMPARE(t.started.count("PUT", kKeyPath), 0);
        QCOMPARE(countOf(t.gateway, "PUT", kKeyPath), 0);
        QCOMPARE(t.state.openRouterKeyDraft(), QStringLiteral("   x"));
        QVERIFY(!t.state.openRouterKeyMessage().has_value());
        // A line break alone is white space too.
        t.state.openRouterKeyDraft = QStringLiteral("\n \r\n");
        QVERIFY(!save->isEnabled());
    }

    void aSaveStoresTheTrimmedKeyThenTheHealthCheckConnects()
    {
        Tab t;
        t.gateway.replyJson("PUT", kKeyPath, 200, keyStatus(true, QStringLiteral("sk-or-v1-…abcd")));
        t.gateway.replyJson("GET", kKeyPath, 200, keyStatus(true, QStringLiteral("sk-or-v1-…abcd")));
        t.gateway.replyJson("POST", kCheckPath, 200, connection(true, QStringLiteral("Key is valid")));
        const Held health = hold(t.gateway, "GET", "/health");
        t.state.openRouterReady = true; // left over from an earlier key: the new one is not checked yet

        QTest::keyClicks(t.field(), QStringLiteral("  sk-or-v1-new  "));
        t.click("subscription.saveKey");
        QTRY_COMPARE_WITH_TIMEOUT(health->size(), 1, kWait);
        QCOMPARE(requestsTo(t.gateway, "PUT", kKeyPath).first().json().toObject(),
                 (QJsonObject{{QStringLiteral("api_key"), QStringLiteral("sk-or-v1-new")}}));
        QCOMPARE(t.state.defaults().string(kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-new")));
        QVERIFY(t.showsStoredForm());
        QCOMPARE(t.line("subscription.maskedKey")->fullText(), QStringLiteral("sk-or-v1-…abcd"));
        QCOMPARE(t.text("subscription.keyStatus"), QStringLiteral("Configured"));
        QCOMPARE(t.line("subscription.keyMessage")->fullText(), kSaved);
        QVERIFY(t.shown("subscription.keyMessage"));
        QCOMPARE(t.text("subscription.connection"), QStringLiteral("Not connected"));
        QCOMPARE(colourOf(t.get<QLabel>("subscription.connection")), t.theme.store.palette().danger);
        QCOMPARE(t.field()->text(), QString());

        // The health check that follows checks the connection; nobody presses Check.
        health->first().sendJson(200, healthyBody());
        QTRY_COMPARE_WITH_TIMEOUT(t.text("subscription.connection"), QStringLiteral("Connected"), kWait);
        QCOMPARE(colourOf(t.get<QLabel>("subscription.connection")), t.theme.store.palette().accent);
        QCOMPARE(t.line("subscription.keyMessage")->fullText(), kSaved);
    }

    void aRefusedSaveKeepsTheField()
    {
        Tab t;
        t.gateway.replyJson("PUT", kKeyPath, 422, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Key rejected")}});
        QTest::keyClicks(t.field(), QStringLiteral("sk-or-v1-bad"));
        t.click("subscription.saveKey");
        QTRY_VERIFY_WITH_TIMEOUT(t.shown("subscription.keyMessage"), kWait);
        QCOMPARE(t.line("subscription.keyMessage")->fullText(), QStringLiteral("Gateway error 422: Key rejected"));
        QVERIFY(!t.showsStoredForm());
        QVERIFY(t.shown("subscription.noKey"));
        QCOMPARE(t.field()->text(), QStringLiteral("sk-or-v1-bad"));
        QCOMPARE(t.state.defaults().string(kAPIKeyKey), std::nullopt);
    }

    void clearingShowsTheFieldAndItsMessage()
    {
        Tab t;
        t.configure();
        QVERIFY(t.state.defaults().setString(kAPIKeyKey, QStringLiteral("sk-or-v1-old")));
        t.gateway.replyJson("DELETE", kKeyPath, 200, keyStatus(false, QString()));
        t.click("subscription.clearKey"); // no question first
        QTRY_VERIFY_WITH_TIMEOUT(!t.showsStoredForm(), kWait);
        QCOMPARE(t.line("subscription.keyMessage")->fullText(), kCleared);
        QVERIFY(t.shown("subscription.keyMessage"));
        QVERIFY(t.shown("subscription.noKey"));
        QVERIFY(!t.shown("subscription.cancelEdit"));
        QCOMPARE(t.state.defaults().string(kAPIKeyKey), std::nullopt);
    }

    void theCheckSetsTheWordAndTheMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("message");
        QTest::newRow("ready") << 200 << connection(true, QStringLiteral("Key is valid")) << QStringLiteral("Connected")
                               << QStringLiteral("Key is valid");
        QTest::newRow("not ready") << 200 << connection(false, QStringLiteral("Key has no credits"))
                                   << QStringLiteral("Not connected") << QStringLiteral("Key has no credits");
        QTest::newRow("the check fails")
            << 502 << QJsonObject{{QStringLiteral("detail"), QStringLiteral("Upstream down")}}
            << QStringLiteral("Not connected") << QStringLiteral("Gateway error 502: Upstream down");
    }
    void theCheckSetsTheWordAndTheMessage()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, word);
        QFETCH(QString, message);

        Tab t;
        t.configure();
        t.state.openRouterReady = word != u"Connected"; // the check has to turn it
        t.gateway.replyJson("POST", kCheckPath, status, body);
        QVERIFY(!t.shown("subscription.checkMessage"));
        t.click("subscription.checkConnection");
        QTRY_VERIFY_WITH_TIMEOUT(t.shown("subscription.checkMessage"), kWait);
        QCOMPARE(t.text("subscription.connection"), word);
        QCOMPARE(t.line("subscription.checkMessage")->fullText(), message);
        QVERIFY(t.showsStoredForm());
    }

    void theAuthMethodNamesTheStatus_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("word");
        QTest::newRow("browser sign-in") << QStringLiteral("oauth") << QStringLiteral("Connected via OpenRouter");
        QTest::newRow("pasted key") << QStringLiteral("manual") << QStringLiteral("Configured");
        QTest::newRow("unknown") << QString() << QStringLiteral("Configured");
    }
    void theAuthMethodNamesTheStatus()
    {
        QFETCH(QString, method);
        QFETCH(QString, word);
        Tab t;
        t.configure(method);
        QCOMPARE(t.text("subscription.keyStatus"), word);
        QCOMPARE(colourOf(t.get<QLabel>("subscription.keyStatus")), t.theme.store.palette().accent);
        // No messages: no lines, not empty ones.
        QVERIFY(!t.shown("subscription.checkMessage"));
        QVERIFY(!t.shown("subscription.keyMessage"));
        t.state.openRouterKeyMessage = QStringLiteral("shown");
        QVERIFY(t.shown("subscription.keyMessage"));
        t.state.openRouterKeyMessage = std::nullopt;
        QVERIFY(!t.shown("subscription.keyMessage"));
    }

    void aLongMaskedKeyStaysOnOneLine()
    {
        Tab t;
        t.configure();
        const QString masked = QStringLiteral("sk-or-v1-") + QString(600, u'x') + QStringLiteral("…tail");
        t.state.openRouterMaskedKey = masked;
        ElidedLabel *key = t.line("subscription.maskedKey");
        QCOMPARE(key->fullText(), masked);
        QVERIFY(!key->displayedText().contains(u'\n'));
        QVERIFY(key->displayedText().startsWith(QStringLiteral("sk-or")));
        QVERIFY(key->displayedText().endsWith(QStringLiteral("tail")));
        QVERIFY(key->displayedText().size() < masked.size());
        QVERIFY(key->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The status word keeps its room beside it.
        QVERIFY(t.get<QLabel>("subscription.keyStatus")->geometry().right() <= t.tab.viewport()->width());
    }

    void aKeyOfTenThousandCharacters()
    {
        Tab t;
        t.gateway.replyJson("PUT", kKeyPath, 200, keyStatus(true, QStringLiteral("sk-or-v1-…long")));
        t.gateway.replyJson("GET", "/health", 200, healthyBody());
        t.gateway.replyJson("GET", kKeyPath, 200, keyStatus(true, QStringLiteral("sk-or-v1-…long")));
        const QString key = QStringLiteral("sk-or-v1-") + QString(10000 - 9, u'k');
        QGuiApplication::clipboard()->setText(key);
        t.field()->setFocus();
        QTest::keyClick(t.field(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(t.state.openRouterKeyDraft().size(), 10000);
        t.click("subscription.saveKey");
        QTRY_COMPARE_WITH_TIMEOUT(countOf(t.gateway, "PUT", kKeyPath), 1, kWait);
        QCOMPARE(requestsTo(t.gateway, "PUT", kKeyPath).first().json().toObject().value(QStringLiteral("api_key")).toString(),
                 key);
        QTRY_VERIFY_WITH_TIMEOUT(t.showsStoredForm(), kWait);
    }

    void cancelWhileTheBrowserIsOpen()
    {
        Tab t;
        t.rig.browserCallsBack = false; // the user never finishes in the browser
        const long idle = t.state.tasksHoldingLifetime();
        t.click("subscription.signIn");
        QTRY_COMPARE_WITH_TIMEOUT(t.rig.opened.size(), 1, kWait);
        QVERIFY(t.state.isOpenRouterOAuthInFlight());

        t.click("subscription.cancelSignIn");
        // At once, before the sign-in task notices.
        QVERIFY(!t.state.isOpenRouterOAuthInFlight());
        QCOMPARE(t.state.openRouterKeyMessage(), std::optional<QString>(kCancelled));
        QVERIFY(t.button("subscription.signIn")->isEnabled());
        QVERIFY(!t.shown("subscription.cancelSignIn"));
        QCOMPARE(t.line("subscription.keyMessage")->fullText(), kCancelled);
        QCOMPARE(t.state.openRouterOAuth().state(), OpenRouterOAuthCoordinator::State::idle);

        // Once the sign-in task has ended, it stored nothing and said nothing else.
        QTRY_VERIFY_WITH_TIMEOUT(t.state.tasksHoldingLifetime() <= idle, kWait);
        QVERIFY(settle(t.state));
        QCOMPARE(t.state.openRouterKeyMessage(), std::optional<QString>(kCancelled));
        QCOMPARE(t.started.total(), 0);
        QCOMPARE(t.gateway.requestCount(), 0);
        QCOMPARE(t.state.defaults().string(kAPIKeyKey), std::nullopt);
        QVERIFY(!t.state.openRouterConfigured());
    }

    void aNewSignInRightAfterCancelKeepsRunning()
    {
        Tab t;
        t.rig.browserCallsBack = false;
        const long idle = t.state.tasksHoldingLifetime();
        t.click("subscription.signIn");
        QTRY_COMPARE_WITH_TIMEOUT(t.rig.opened.size(), 1, kWait);
        t.click("subscription.cancelSignIn");
        t.click("subscription.signIn");
        QTRY_COMPARE_WITH_TIMEOUT(t.rig.opened.size(), 2, kWait);
        // The first, cancelled sign-in has ended without ending the second.
        QTRY_VERIFY_WITH_TIMEOUT(t.state.tasksHoldingLifetime() <= idle + 1, kWait);
        QVERIFY(settle(t.state));
        QVERIFY(t.state.isOpenRouterOAuthInFlight());
        QVERIFY(!t.button("subscription.signIn")->isEnabled());
        QVERIFY(t.shown("subscription.cancelSignIn"));
        QCOMPARE(t.state.openRouterKeyMessage(), std::nullopt);
        t.click("subscription.cancelSignIn");
    }

    void cancelDuringTheKeyExchange()
    {
        Tab t;
        const Held exchange = hold(t.gateway, "POST", kExchangePath);
        t.gateway.replyJson("PUT", kKeyPath, 200, keyStatus(true, QStringLiteral("sk-or-v1-…late")));
        const long idle = t.state.tasksHoldingLifetime();
        t.click("subscription.signIn");
        QTRY_COMPARE_WITH_TIMEOUT(exchange->size(), 1, kWait);
        QCOMPARE(t.state.openRouterOAuth().state(), OpenRouterOAuthCoordinator::State::exchanging);

        t.click("subscription.cancelSignIn");
        QVERIFY(!t.state.isOpenRouterOAuthInFlight());
        QCOMPARE(t.state.openRouterKeyMessage(), std::optional<QString>(kCancelled));
        // The exchange is called off; an answer that comes anyway is not used.
        QTRY_VERIFY_WITH_TIMEOUT(!exchange->first().isConnectionOpen(), kWait);
        exchange->first().sendJson(200, QJsonObject{{QStringLiteral("key"), QStringLiteral("sk-or-v1-late")}});
        // Once the sign-in task has ended, nothing was stored after the cancel.
        QTRY_VERIFY_WITH_TIMEOUT(t.state.tasksHoldingLifetime() <= idle, kWait);
        QVERIFY(settle(t.state));
        QCOMPARE(t.started.count("PUT", kKeyPath), 0);
        QCOMPARE(countOf(t.gateway, "PUT", kKeyPath), 0);
        QCOMPARE(t.state.defaults().string(kAPIKeyKey), std::nullopt);
        QCOMPARE(t.state.openRouterKeyMessage(), std::optional<QString>(kCancelled));
        QVERIFY(!t.state.isOpenRouterOAuthInFlight());
        QVERIFY(t.button("subscription.signIn")->isEnabled());
    }

    // Once the key is obtained the sign-in runs to its end: no Cancel is
    // offered, the button stays off, and the success message stands.
    void noCancelOnceTheKeyIsObtained()
    {
        Tab t;
        t.gateway.replyJson("POST", kExchangePath, 200, QJsonObject{{QStringLiteral("key"), QStringLiteral("sk-or-v1-oauth")}});
        const Held puts = hold(t.gateway, "PUT", kKeyPath);
        const Held checks = hold(t.gateway, "POST", kCheckPath);
        t.click("subscription.signIn");
        QVERIFY(t.shown("subscription.cancelSignIn"));
        QTRY_COMPARE_WITH_TIMEOUT(puts->size(), 1, kWait);
        QVERIFY(!t.shown("subscription.cancelSignIn"));
        QVERIFY(!t.button("subscription.signIn")->isEnabled());

        puts->first().sendJson(200, keyStatus(true, QStringLiteral("sk-or-v1-…auth")));
        QTRY_COMPARE_WITH_TIMEOUT(checks->size(), 1, kWait);
        const QString signedIn = QStringLiteral("Signed in with OpenRouter — key saved.");
        QCOMPARE(t.line("subscription.keyMessage")->fullText(), signedIn);
        QVERIFY(!t.shown("subscription.cancelSignIn"));
        QVERIFY(!t.button("subscription.signIn")->isEnabled());

        checks->first().sendJson(200, connection(true, QStringLiteral("Key is valid")));
        QTRY_VERIFY_WITH_TIMEOUT(t.button("subscription.signIn")->isEnabled(), kWait);
        QVERIFY(!t.shown("subscription.cancelSignIn"));
        QCOMPARE(t.line("subscription.keyMessage")->fullText(), signedIn);
        QCOMPARE(t.state.defaults().string(kAPIKeyKey), std::optional<QString>(QStringLiteral("sk-or-v1-oauth")));
    }

    void aSignInShowsTheBrowserKey()
    {
        Tab t;
        t.gateway.replyJson("POST", kExchangePath, 200, QJsonObject{{QStringLiteral("key"), QStringLiteral("sk-or-v1-oauth")}});
        t.gateway.replyJson("PUT", kKeyPath, 200, keyStatus(true, QStringLiteral("sk-or-v1-…auth")));
        t.gateway.replyJson("POST", kCheckPath, 200, connection(true, QStringLiteral("Key is valid")));
        t.click("subscription.signIn");
        QTRY_VERIFY_WITH_TIMEOUT(t.button("subscription.signIn")->isEnabled(), kWait);
        QVERIFY(t.showsStoredForm());
        QCOMPARE(t.text("subscription.keyStatus"), QStringLiteral("Connected via OpenRouter"));
        QCOMPARE(t.line("subscription.keyMessage")->fullText(), QStringLiteral("Signed in with OpenRouter — key saved."));
        QCOMPARE(t.text("subscription.connection"), QStringLiteral("Connected"));
    }

    void aSignInWithoutABrowserSaysWhy()
    {
        Tab t;
        t.rig.browserOpens = false;
        t.click("subscription.signIn");
        QTRY_VERIFY_WITH_TIMEOUT(t.shown("subscription.keyMessage"), kWait);
        QCOMPARE(t.line("subscription.keyMessage")->fullText(),
                 QStringLiteral("Could not open your browser for OpenRouter sign-in."));
        QVERIFY(t.button("subscription.signIn")->isEnabled());
        QVERIFY(!t.shown("subscription.cancelSignIn"));
    }

    void aGuardrailSwitchedOnAndOffStaysOff_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("sensitive info") << QByteArray("subscription.sensitiveInfo")
                                        << QStringLiteral("qelt.localGuardrailSensitiveInfo");
        QTest::newRow("prompt injection") << QByteArray("subscription.promptInjection")
                                          << QStringLiteral("qelt.localGuardrailPromptInjection");
    }
    void aGuardrailSwitchedOnAndOffStaysOff()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, key);
        Tab t;
        t.state.localGuardrailStatusMessage = QStringLiteral("Redacted 1 card number.");
        QVERIFY(t.shown("subscription.guardrailStatus"));
        QCOMPARE(t.line("subscription.guardrailStatus")->fullText(), QStringLiteral("Redacted 1 card number."));

        auto *box = t.get<QCheckBox>(name.constData());
        QVERIFY(!box->toolTip().isEmpty());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(box->isChecked());
        QCOMPARE(t.state.defaults().storedBool(key), std::optional<bool>(true));
        QVERIFY(!t.shown("subscription.guardrailStatus"));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(!box->isChecked());
        QCOMPARE(t.state.defaults().storedBool(key), std::optional<bool>(false));
        QCOMPARE(t.state.localGuardrailStatusMessage(), std::nullopt);
        QVERIFY(!t.shown("subscription.guardrailStatus"));
        QVERIFY(!t.state.localGuardrailSensitiveInfo());
        QVERIFY(!t.state.localGuardrailPromptInjection());
    }

    void theSwitchesShowTheState()
    {
        Tab t;
        t.state.setLocalGuardrailPromptInjection(true);
        QVERIFY(t.get<QCheckBox>("subscription.promptInjection")->isChecked());
        QVERIFY(!t.get<QCheckBox>("subscription.sensitiveInfo")->isChecked());
    }
};

QTEST_MAIN(TestSubscriptionTab)
#include "tst_subscriptiontab.moc"
