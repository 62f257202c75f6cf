// The transaction log in the tool flyout, in the whole application over the
// fake gateway: which transactions it lists, copy and reload, the loading
// and empty states, what a row keeps across a reload, and odd records.
#include "models/appstate/AppState.h"
#include "support/GatewayRequests.h"
#include "support/gui/AppFixture.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/shell/ContentView.h"
#include "views/shell/ToolFlyoutPanel.h"
#include "views/kit/FlyoutIconButton.h"
#include "views/tools/LogAnalysisView.h"
#include "views/tools/OpenRouterTransactionRow.h"
#include "views/kit/ToolScreenHeader.h"
#include "views/tools/TransactionRowFlags.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

constexpr int kWait = 20000;
const QByteArray kRecords = "/v1/store/records";

QJsonObject transaction(int n)
{
    return {{"id", QStringLiteral("tx-%1-0123456789").arg(n, 2, 10, QLatin1Char('0'))},
            {"kind", "chat_transaction"},
            {"fingerprint", "fp"},
            {"prompt_snippet", QStringLiteral("Prompt %1").arg(n)},
            {"model", "openai/gpt-4.1"},
            {"category", "coding"},
            {"input_tokens", 1200},
            {"output_tokens", 85},
            {"cost_usd", 0.0123},
            {"session_id", "sess-abcdefghijkl"},
            {"created_at", "2025-03-01T12:30:45Z"}};
}

QJsonObject other(int n, const QString &kind)
{
    return {{"id", QStringLiteral("other-%1").arg(n)}, {"kind", kind}, {"fingerprint", "fp"},
            {"prompt_snippet", "not a transaction"}};
}

// 30 transactions, numbered newest first as the gateway lists them, with 10
// records of other kinds among them.
QJsonArray mixedStore()
{
    QJsonArray out;
    const QStringList kinds{"judgement", "analysis_cache", "chat_transactions", "Chat_transaction", "classification"};
    for (int n = 0; n < 30; ++n) {
        if (n % 3 == 1)
            out.append(other(n, kinds.at(n / 3 % kinds.size())));
        out.append(transaction(n));
    }
    return out;
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The application with the log opened, its first reload in.
struct Log
{
    explicit Log(const QJsonArray &records = mixedStore())
        : body(std::make_shared<QByteArray>(compact(records))), app([this](AppStateHarness &h) { install(h.gateway); })
    {
    }

    void install(FakeGateway &gateway)
    {
        gateway.replyJson("GET", "/health", 200, healthyBody());
        gateway.replyJson("GET", "/v1/store/stats", 200, QJsonObject{{"retention", 500}, {"counts", QJsonObject()},
                                                                     {"total", 0}});
        gateway.replyJson("GET", "/v1/preferences", 200,
                          QJsonObject{{"classifications", QJsonArray()}, {"category_wins", QJsonObject()},
                                      {"fingerprint_wins", QJsonObject()}});
        answerRecords(gateway);
    }

    void answerRecords(FakeGateway &gateway)
    {
        gateway.on("GET", kRecords, [body = body](const FakeGateway::Request &, FakeGateway::Responder &responder) {
            responder.send(200, *body);
        });
    }

    // Opens the screen; `settle` waits for its first reload to end.
    bool open(bool settle = true)
    {
        if (!app.show())
            return false;
        app.state().openToolPanel(ToolPanel::logAnalysis);
        view = qobject_cast<LogAnalysisView *>(app.window().content()->flyout()->panel()->screen());
        if (!view)
            return false;
        if (settle && !QTest::qWaitFor([this] { return !view->isLoading(); }, kWait))
            return false;
        return QTest::qWaitFor([this] { return !app.window().content()->flyout()->isAnimating(); }, kWait);
    }

    // Reloads with the button and waits for it to end.
    bool reload()
    {
        QTest::mouseClick(view->reloadButton(), Qt::LeftButton);
        return view->isLoading() && QTest::qWaitFor([this] { return !view->isLoading(); }, kWait);
    }

    OpenRouterTransactionRow *row(const QString &id) const
    {
        for (OpenRouterTransactionRow *row : view->rows()) {
            if (row->entry().id == id)
                return row;
        }
        return nullptr;
    }

    QStringList prompts() const
    {
        QStringList out;
        for (const OpenRouterTransactionRow *row : view->rows())
            out.append(row->promptLabel()->fullText());
        return out;
    }

    FakeGateway &gateway() { return app.harness.gateway; }

    std::shared_ptr<QByteArray> body;
    AppFixture app;
    LogAnalysisView *view = nullptr;
};

QStringList expectedPrompts(int count)
{
    QStringList out;
    for (int n = 0; n < count; ++n)
        out.append(QStringLiteral("Prompt %1").arg(n));
    return out;
}

} // namespace

class TestLogAnalysisView : public QObject
{
    Q_OBJECT

private slots:
    void listsTheFirst25TransactionsAndCopiesThem()
    {
        Log log;
        QVERIFY(log.open());
        QCOMPARE(countOf(log.gateway(), "GET", kRecords), 1);
        QCOMPARE(log.prompts(), expectedPrompts(25));
        QVERIFY(log.view->list()->isVisible());
        QVERIFY(!log.view->emptyState()->isVisible());
        QVERIFY(!log.view->loadingState()->isVisible());

        OpenRouterTransactionRow *first = log.view->rows().first();
        QCOMPARE(first->modelLabel()->fullText(), QStringLiteral("gpt-4.1"));
        QCOMPARE(first->tokensLabel()->text(), QStringLiteral("1200/85"));
        QCOMPARE(first->tokensLabel()->toolTip().contains(QStringLiteral("Input / output tokens")), true);
        QCOMPARE(first->costLabel()->text(), QStringLiteral("$0.0123"));
        QCOMPARE(first->categoryLabel()->text(), QStringLiteral("coding"));

        // Copy all: the 25 shown, in the same order, each a whole entry.
        FlyoutIconButton *copyAll = log.view->copyAllButton();
        QVERIFY(copyAll->isVisible());
        QCOMPARE(copyAll->accessibleName(), QStringLiteral("Copy OpenRouter transactions to the clipboard"));
        QTest::mouseClick(copyAll, Qt::LeftButton);
        QCOMPARE(log.app.clipboard->textWrites.size(), 1);
        const QStringList entries = log.app.clipboard->textWrites.first().split(QStringLiteral("\n\n==========\n\n"));
        QCOMPARE(entries.size(), 25);
        for (int n = 0; n < 25; ++n) {
            QVERIFY2(entries.at(n).startsWith(QStringLiteral("Time: ")), qPrintable(entries.at(n)));
            QVERIFY2(entries.at(n).endsWith(QStringLiteral("\n\nPROMPT\nPrompt %1").arg(n)), qPrintable(entries.at(n)));
            QVERIFY(entries.at(n).contains(QStringLiteral("\nModel: openai/gpt-4.1\n")));
            QVERIFY(entries.at(n).contains(QStringLiteral("\nSession: sess-abcdefghijkl\n")));
        }
    }

    void copiedFlagsResetAfterTheirIntervals()
    {
        Log log;
        QVERIFY(log.open());
        FlyoutIconButton *copyAll = log.view->copyAllButton();
        OpenRouterTransactionRow *row = log.view->rows().at(2);
        QCOMPARE(log.view->flags().copied().interval(), std::chrono::milliseconds(1200));
        QCOMPARE(log.view->copiedAllFlag().interval(), std::chrono::milliseconds(1400));
        // Shortened, the copy-all mark still outlasting the row's.
        const std::chrono::milliseconds rowInterval(120), allInterval(240);
        log.view->flags().copied().setInterval(rowInterval);
        log.view->copiedAllFlag().setInterval(allInterval);

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(copyAll, Qt::LeftButton);
        QTest::mouseClick(row->copyButton(), Qt::LeftButton);
        QCOMPARE(log.app.clipboard->textWrites.last().section(u'\n', -1), QStringLiteral("Prompt 2"));
        QCOMPARE(copyAll->symbol(), QStringLiteral("checkmark"));
        QCOMPARE(row->copyButton()->symbol(), QStringLiteral("checkmark"));
        QCOMPARE(log.view->rows().at(1)->copyButton()->symbol(), QStringLiteral("doc.on.doc"));

        QTRY_COMPARE_WITH_TIMEOUT(row->copyButton()->symbol(), QStringLiteral("doc.on.doc"), kWait);
        const qint64 rowReset = clock.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(copyAll->symbol(), QStringLiteral("doc.on.doc"), kWait);
        const qint64 allReset = clock.elapsed();
        QVERIFY2(rowReset >= rowInterval.count() - 5, qPrintable(QString::number(rowReset)));
        QVERIFY2(allReset >= allInterval.count() - 5, qPrintable(QString::number(allReset)));
        QVERIFY2(allReset > rowReset, qPrintable(QString::number(allReset)));
        QVERIFY(!log.view->isCopiedAll());
    }

    void emptyStoreShowsTheSpinnerThenTheEmptyState()
    {
        Log log(QJsonArray{other(1, "judgement")});
        const Held held = hold(log.gateway(), "GET", kRecords);
        QVERIFY(log.open(false));
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 1, kWait);
        QVERIFY(log.view->isLoading());
        QVERIFY(log.view->loadingState()->isVisible());
        QVERIFY(log.view->loadingState()->findChild<BusySpinner *>()->isVisible());
        QVERIFY(!log.view->emptyState()->isVisible());
        QVERIFY(!log.view->list()->isVisible());
        QVERIFY(!log.view->copyAllButton()->isVisible());
        QVERIFY(log.view->reloadButton()->isVisible());
        QVERIFY(!log.view->reloadButton()->isEnabled());

        held->first().send(200, *log.body);
        QTRY_VERIFY_WITH_TIMEOUT(!log.view->isLoading(), kWait);
        QVERIFY(log.view->emptyState()->isVisible());
        QVERIFY(!log.view->loadingState()->isVisible());
        QVERIFY(!log.view->list()->isVisible());
        QVERIFY(!log.view->copyAllButton()->isVisible());
        QVERIFY(log.view->reloadButton()->isEnabled());
        QVERIFY(log.view->rows().isEmpty());
        const QStringList texts = [&] {
            QStringList out;
            for (const ElidedLabel *label : log.view->emptyState()->findChildren<ElidedLabel *>())
                out.append(label->fullText());
            return out;
        }();
        QCOMPARE(texts, (QStringList{"No OpenRouter transactions yet.",
                                     "Send a prompt with OpenRouter connected to start collecting the last 25 calls."}));
    }

    void reloadKeepsTheRowsAndDisablesOnlyReload()
    {
        Log log;
        QVERIFY(log.open());
        const QList<OpenRouterTransactionRow *> before = log.view->rows();
        const Held held = hold(log.gateway(), "GET", kRecords);
        QTest::mouseClick(log.view->reloadButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 1, kWait);
        QVERIFY(log.view->isLoading());
        QVERIFY(!log.view->reloadButton()->isEnabled());
        QVERIFY(log.view->copyAllButton()->isVisible());
        QVERIFY(log.view->copyAllButton()->isEnabled());
        QVERIFY(log.view->list()->isVisible());
        QVERIFY(!log.view->loadingState()->isVisible());
        QCOMPARE(log.view->rows(), before);

        // A failed reload keeps what was there.
        held->first().send(500, R"({"detail":"store unavailable"})");
        QTRY_VERIFY_WITH_TIMEOUT(!log.view->isLoading(), kWait);
        QVERIFY(log.view->reloadButton()->isEnabled());
        QCOMPARE(log.prompts(), expectedPrompts(25));
    }

    void expandedAndCopiedRowsSurviveAReload()
    {
        Log log;
        QVERIFY(log.open());
        OpenRouterTransactionRow *row = log.view->rows().at(1);
        const QPointer<OpenRouterTransactionRow> oldCard(row);
        const QString id = row->entry().id;
        QVERIFY(row->chips()->isHidden());
        QCOMPARE(row->promptLabel()->maximumLines(), 3);
        QCOMPARE(row->expandButton()->accessibleName(), QStringLiteral("Expand"));
        QTest::mouseClick(row->expandButton(), Qt::LeftButton);
        QVERIFY(!row->chips()->isHidden());
        QCOMPARE(row->expandButton()->symbol(), QStringLiteral("chevron.up"));
        QCOMPARE(row->chipTexts(), (QStringList{"Session: sess-abc", "ID: tx-01-01"}));
        QTest::mouseClick(row->copyButton(), Qt::LeftButton);

        // The gateway now lists a newer transaction first: the card stays as it is.
        QJsonArray newer = mixedStore();
        newer.prepend(transaction(99));
        *log.body = compact(newer);
        QVERIFY(log.reload());
        QCOMPARE(log.view->rows().first()->entry().id, QStringLiteral("tx-99-0123456789"));
        QCOMPARE(log.row(id), oldCard.data());
        QVERIFY(!row->chips()->isHidden());

        // Its record changed: a new card, with the same flags.
        for (qsizetype i = 0; i < newer.size(); ++i) {
            QJsonObject record = newer[i].toObject();
            if (record.value("id").toString() == id) {
                record["prompt_snippet"] = "Prompt 1, edited";
                newer[i] = record;
            }
        }
        *log.body = compact(newer);
        QVERIFY(log.reload());
        OpenRouterTransactionRow *again = log.row(id);
        QVERIFY(again);
        // A new card (a pointer compare could meet the old one's reused address).
        QTRY_VERIFY(oldCard.isNull());
        QCOMPARE(again->promptLabel()->fullText(), QStringLiteral("Prompt 1, edited"));
        QVERIFY(!again->chips()->isHidden());
        QVERIFY(again->promptLabel()->maximumLines() > 3);
        QCOMPARE(again->copyButton()->symbol(), QStringLiteral("checkmark"));
        for (OpenRouterTransactionRow *other : log.view->rows()) {
            if (other != again)
                QVERIFY(other->chips()->isHidden());
        }
        QTest::mouseClick(again->expandButton(), Qt::LeftButton);
        QVERIFY(again->chips()->isHidden());
        QCOMPARE(again->promptLabel()->maximumLines(), 3);
    }

    void oddRecordsShowAndCopyWhatTheyHave()
    {
        QJsonObject bare{{"id", ""}, {"kind", "chat_transaction"}, {"fingerprint", ""}, {"prompt_snippet", ""}};
        QString longPrompt;
        for (int i = 0; longPrompt.size() < 100000; ++i)
            longPrompt += QStringLiteral("word%1 ").arg(i);
        longPrompt.truncate(100000);
        QJsonObject odd{{"id", "odd-1234567890"},
                        {"kind", "chat_transaction"},
                        {"fingerprint", "fp"},
                        {"prompt_snippet", longPrompt},
                        {"model", "anthropic/claude-sonnet-4"},
                        {"input_tokens", 50},
                        {"session_id", "s1"},
                        {"cached", true},
                        {"category", ""},
                        {"created_at", "2025-03-01 12:30"}};
        QJsonObject zoneless = transaction(7);
        zoneless["created_at"] = "2025-03-01T12:30:45";
        zoneless.remove("input_tokens");
        zoneless.remove("cost_usd");
        Log log(QJsonArray{bare, odd, zoneless});
        QVERIFY(log.open());
        QCOMPARE(log.view->rows().size(), 3);

        OpenRouterTransactionRow *row = log.view->rows().at(0);
        QCOMPARE(row->timeLabel()->text(), QStringLiteral("—"));
        QCOMPARE(row->modelLabel()->fullText(), QStringLiteral("—"));
        QVERIFY(!row->categoryLabel());
        QVERIFY(!row->tokensLabel());
        QVERIFY(!row->costLabel());
        QCOMPARE(row->promptLabel()->fullText(), QStringLiteral("(empty prompt)"));
        QTest::mouseClick(row->expandButton(), Qt::LeftButton);
        QCOMPARE(row->chipTexts(), QStringList{"ID: "});
        QTest::mouseClick(row->copyButton(), Qt::LeftButton);
        QCOMPARE(log.app.clipboard->textWrites.last(),
                 QStringLiteral("Time: —\nModel: —\nCategory: —\n\nPROMPT\n(empty)"));

        row = log.view->rows().at(1);
        QCOMPARE(row->timeLabel()->text(), QStringLiteral("2025-03-01 12:30"));
        QCOMPARE(row->modelLabel()->fullText(), QStringLiteral("claude-sonnet-4"));
        QVERIFY(!row->categoryLabel());
        QVERIFY(!row->tokensLabel()); // one count only
        QCOMPARE(row->promptLabel()->fullText().size(), 100000);
        QTRY_VERIFY_WITH_TIMEOUT(!row->promptLabel()->displayedText().isEmpty(), kWait);
        QVERIFY(row->promptLabel()->displayedText().count(u'\n') <= 2);
        QTest::mouseClick(row->expandButton(), Qt::LeftButton);
        QCOMPARE(row->chipTexts(), (QStringList{"Session: s1", "Cached: yes", "ID: odd-1234"}));
        QTRY_VERIFY_WITH_TIMEOUT(row->promptLabel()->displayedText().count(u'\n') > 100, kWait);
        QTest::mouseClick(row->copyButton(), Qt::LeftButton);
        const QString copied = log.app.clipboard->textWrites.last();
        QVERIFY(copied.startsWith(QStringLiteral("Time: 2025-03-01 12:30\nModel: anthropic/claude-sonnet-4\n"
                                                 "Category: \nTokens: 50 in\nCached: yes\nSession: s1\n\nPROMPT\n")));
        QVERIFY(copied.endsWith(longPrompt));

        row = log.view->rows().at(2);
        QCOMPARE(row->timeLabel()->text(), QStringLiteral("2025-03-01T12:30:45"));
        QVERIFY(!row->tokensLabel());
        QVERIFY(!row->costLabel());
    }
};

QTEST_MAIN(TestLogAnalysisView)
#include "tst_loganalysisview.moc"
