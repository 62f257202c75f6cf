#include "foundation/Json.h"
#include "models/MCPServerConfig.h"
#include "models/appstate/Platform.h"
#include "models/appstate/StateTypes.h"
#include "models/rules/MCPServerMerge.h"
#include "models/rules/ModelCatalogRules.h"
#include "models/rules/ModelPricingRules.h"
#include "models/rules/SessionRules.h"
#include "models/rules/SettingsRules.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace qelt;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ChatSession sessionWith(int messageCount)
{
    ChatSession session;
    for (int i = 0; i < messageCount; ++i)
        session.messages.append(ChatMessage{QUuid::createUuid(), ChatMessage::Role::user, QStringLiteral("hi")});
    return session;
}

ModelPricingDTO row(const QString &id, const QString &source, double prompt, double completion)
{
    ModelPricingDTO r;
    r.id = id;
    r.source = source;
    r.promptPer1k = prompt;
    r.completionPer1k = completion;
    return r;
}

} // namespace

class TestAppStateRules : public QObject
{
    Q_OBJECT

private slots:
    void temperatureSetter_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("half rounds away from zero") << 0.75 << 0.8;
        QTest::newRow("below the half") << 0.74 << 0.7;
        QTest::newRow("above one") << 1.3 << 1.0;
        QTest::newRow("negative") << -1.0 << 0.0;
        QTest::newRow("small negative rounds to -0, kept at 0") << -0.04 << 0.0;
        QTest::newRow("not a number") << kNaN << 0.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 1.0;
    }
    void temperatureSetter()
    {
        QFETCH(double, value);
        QFETCH(double, expected);
        const double rounded = settings::roundedTemperature(value);
        QCOMPARE(rounded, expected);
        QVERIFY(!std::signbit(rounded));
    }

    void storedTemperature_data()
    {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<double>("expected");
        QTest::newRow("0.75") << std::optional<double>(0.75) << 0.8;
        QTest::newRow("1.7") << std::optional<double>(1.7) << 1.0;
        QTest::newRow("-0.2") << std::optional<double>(-0.2) << 0.0;
        QTest::newRow("absent") << std::optional<double>() << 0.7;
        QTest::newRow("NaN") << std::optional<double>(kNaN) << 0.7;
    }
    void storedTemperature()
    {
        QFETCH(std::optional<double>, stored);
        QFETCH(double, expected);
        QCOMPARE(settings::storedTemperature(stored), expected);
    }

    void analysisIdleSeconds_data()
    {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<double>("expected");
        QTest::newRow("2.2") << std::optional<double>(2.2) << 2.0;
        QTest::newRow("2.25") << std::optional<double>(2.25) << 2.5;
        QTest::newRow("15") << std::optional<double>(15) << 10.0;
        QTest::newRow("-3") << std::optional<double>(-3) << 0.0;
        QTest::newRow("-0.2 rounds to -0") << std::optional<double>(-0.2) << 0.0;
        QTest::newRow("absent") << std::optional<double>() << 2.0;
        QTest::newRow("NaN") << std::optional<double>(kNaN) << 2.0;
    }
    void analysisIdleSeconds()
    {
        QFETCH(std::optional<double>, stored);
        QFETCH(double, expected);
        const double seconds = settings::storedAnalysisIdleSeconds(stored);
        QCOMPARE(seconds, expected);
        QVERIFY(!std::signbit(seconds));
    }

    void userLabel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QStringLiteral("You");
        QTest::newRow("spaces and a line break") << QStringLiteral("  \n ") << QStringLiteral("You");
        QTest::newRow("padded") << QStringLiteral("  Ada Lovelace \n") << QStringLiteral("Ada Lovelace");
    }
    void userLabel()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(settings::userLabel(name), expected);
    }

    void versionString()
    {
        QCOMPARE(settings::appVersionString({}), QStringLiteral("0.4.5 (52)"));
        QCOMPARE(settings::appVersionString({QStringLiteral("1.0"), std::nullopt}), QStringLiteral("1.0 (52)"));
        QCOMPARE(settings::appVersionString({QStringLiteral("1.0"), QStringLiteral("7")}), QStringLiteral("1.0 (7)"));
    }

    void toolPanelRawValues()
    {
        QCOMPARE(toolPanelFromRaw(u"about"), std::optional<ToolPanel>(ToolPanel::about));
        QCOMPARE(toolPanelFromRaw(u"About"), std::nullopt);
        QCOMPARE(toolPanelFromRaw(u"modelPopularity"), std::optional<ToolPanel>(ToolPanel::modelPopularity));
        QCOMPARE(rawValue(ToolPanel::logAnalysis), QStringLiteral("logAnalysis"));
    }

    void firstSessionRule()
    {
        QVERIFY(sessions::wantsNewSession(false, {}));
        QVERIFY(sessions::wantsNewSession(false, {sessionWith(1), sessionWith(0)}));
        QVERIFY(!sessions::wantsNewSession(false, {sessionWith(0), sessionWith(2)}));
        QVERIFY(!sessions::wantsNewSession(true, {}));
        QVERIFY(!sessions::wantsNewSession(true, {sessionWith(3)}));
    }

    void quitDropsEmptySessions()
    {
        const ChatSession a = sessionWith(0), b = sessionWith(1), c = sessionWith(0), d = sessionWith(2);

        auto pruned = sessions::withoutEmptySessions({a, b, c}, a.id);
        QCOMPARE(pruned.sessions, QList<ChatSession>{b});
        QCOMPARE(pruned.selected, std::optional<QUuid>(b.id));

        pruned = sessions::withoutEmptySessions({a, c}, c.id);
        QVERIFY(pruned.sessions.isEmpty());
        QCOMPARE(pruned.selected, std::nullopt);

        pruned = sessions::withoutEmptySessions({b, d}, d.id);
        QCOMPARE(pruned.sessions, (QList<ChatSession>{b, d}));
        QCOMPARE(pruned.selected, std::optional<QUuid>(d.id));

        // No selection stays none.
        pruned = sessions::withoutEmptySessions({a, b}, std::nullopt);
        QCOMPARE(pruned.selected, std::nullopt);
    }

    void reconciledSelection()
    {
        const ChatSession a = sessionWith(0), b = sessionWith(1);
        QCOMPARE(sessions::reconciledSelection(b.id, {a, b}), std::optional<QUuid>(b.id));
        QCOMPARE(sessions::reconciledSelection(QUuid::createUuid(), {a, b}), std::optional<QUuid>(a.id));
        QCOMPARE(sessions::reconciledSelection(std::nullopt, {b}), std::optional<QUuid>(b.id));
        QCOMPARE(sessions::reconciledSelection(a.id, {}), std::nullopt);
    }

    void shortlist_data()
    {
        QTest::addColumn<std::optional<QStringList>>("stored");
        QTest::addColumn<QStringList>("expected");
        const QStringList factory = catalog::factoryShortlist();
        QTest::newRow("absent") << std::optional<QStringList>() << factory;
        QTest::newRow("only blanks") << std::optional<QStringList>({QStringLiteral(" "), QString()}) << factory;
        QTest::newRow("cleaned, first copy kept")
            << std::optional<QStringList>({QStringLiteral(" b/x "), QStringLiteral("a/y"), QStringLiteral("b/x"),
                                           QStringLiteral("\n")})
            << QStringList{QStringLiteral("b/x"), QStringLiteral("a/y")};
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten.append(QStringLiteral("m/%1").arg(i));
        QTest::newRow("at most eight") << std::optional<QStringList>(ten) << ten.mid(0, 8);
    }
    void shortlist()
    {
        QFETCH(std::optional<QStringList>, stored);
        QFETCH(QStringList, expected);
        QCOMPARE(catalog::cleanedShortlist(stored), expected);
    }

    void pricingIDsAreDistinctAndSorted()
    {
        const QStringList ids = pricing::pricingModelIDs(RoutingProfile::defaultProfile(), QStringLiteral("z/last"),
                                                         QStringLiteral("openai/gpt-4.1"),
                                                         {QStringLiteral("a/first"), QStringLiteral("z/last")});
        QStringList sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(ids, sorted);
        QCOMPARE(ids.count(QStringLiteral("z/last")), 1);
        QVERIFY(ids.contains(QStringLiteral("a/first")));
        QVERIFY(ids.contains(QStringLiteral("meta-llama/llama-3.3-70b-instruct")));
    }

    void defaultPricing()
    {
        pricing::PriceTable table;
        table.insert(QStringLiteral("openai/gpt-4.1"), row(QStringLiteral("openai/gpt-4.1"), QStringLiteral("openrouter"), 1, 2));
        table.insert(QStringLiteral("anthropic/claude-opus-4"),
                     row(QStringLiteral("anthropic/claude-opus-4"), QStringLiteral("gateway"), 9, 9));
        table.insert(QStringLiteral("x/priced"), row(QStringLiteral("x/priced"), QStringLiteral("openrouter"), 3, 4));

        const auto result = pricing::withDefaultPricing(table, {QStringLiteral("x/priced"), QStringLiteral("x/new")});
        // OpenRouter's own prices stay; every other row of a known model is replaced.
        QCOMPARE(result.value(QStringLiteral("openai/gpt-4.1")).promptPer1k, 1.0);
        QCOMPARE(result.value(QStringLiteral("anthropic/claude-opus-4")),
                 pricing::fallbackRow(QStringLiteral("anthropic/claude-opus-4"), {0.015, 0.075}));
        QCOMPARE(result.value(QStringLiteral("x/priced")).promptPer1k, 3.0);
        const auto unknown = result.value(QStringLiteral("x/new"));
        QCOMPARE(unknown.promptPer1k, 0.01);
        QCOMPARE(unknown.completionPer1k, 0.03);
        QCOMPARE(unknown.webSearchPerRequest, std::optional<double>(0.005));
        QCOMPARE(unknown.source, QStringLiteral("fallback"));
        QVERIFY(result.contains(QStringLiteral("google/gemini-2.5-flash-image")));
    }

    void fillMissingNeverChangesRows()
    {
        pricing::PriceTable table;
        table.insert(QStringLiteral("openai/gpt-4.1"), row(QStringLiteral("openai/gpt-4.1"), QStringLiteral("gateway"), 7, 7));
        bool added = true;
        auto same = pricing::withMissingPricingFilled(table, {QStringLiteral("openai/gpt-4.1")}, &added);
        QVERIFY(!added);
        QCOMPARE(same, table);

        auto filled = pricing::withMissingPricingFilled(
            table, {QStringLiteral("openai/gpt-4.1"), QStringLiteral("openai/gpt-4.1-mini"), QStringLiteral("q/q")},
            &added);
        QVERIFY(added);
        QCOMPARE(filled.value(QStringLiteral("openai/gpt-4.1")).promptPer1k, 7.0);
        QCOMPARE(filled.value(QStringLiteral("openai/gpt-4.1-mini")).completionPer1k, 0.0016);
        QCOMPARE(filled.value(QStringLiteral("q/q")).completionPer1k, 0.03);
    }

    void mcpMergeKeepsPresetsFirst()
    {
        const auto presets = MCPServerConfig::builtInPresets();
        MCPServerConfig storedNmap = presets.at(0);
        storedNmap.enabled = true;
        storedNmap.url = QStringLiteral("http://elsewhere:1/mcp"); // a preset is not editable
        storedNmap.name = QStringLiteral("renamed");
        storedNmap.lastCheckStatus = MCPCheckStatus::failed;
        storedNmap.lastCheckMessage = QStringLiteral("down");

        MCPServerConfig custom;
        custom.name = QStringLiteral("mine");
        custom.url = QStringLiteral("http://localhost:9000/mcp");

        MCPServerConfig unknownPreset;
        unknownPreset.presetId = QStringLiteral("gone-local");

        const auto merged = mcp::mergeWithPresets({custom, unknownPreset, storedNmap});
        QCOMPARE(merged.size(), 3);
        QCOMPARE(merged.at(0).presetId, std::optional<QString>(QStringLiteral("nmap-local")));
        QVERIFY(merged.at(0).enabled);
        QCOMPARE(merged.at(0).url, presets.at(0).url);
        QCOMPARE(merged.at(0).name, presets.at(0).name);
        QCOMPARE(merged.at(0).lastCheckStatus, MCPCheckStatus::failed);
        QCOMPARE(merged.at(0).lastCheckMessage, QStringLiteral("down"));
        QCOMPARE(merged.at(1), presets.at(1));
        QCOMPARE(merged.at(2), custom);

        QCOMPARE(mcp::mergeWithPresets({}), presets);
    }

    void mcpKeysFillOnlyEmptyKeys()
    {
        MCPServerConfig typed;
        typed.apiKey = QStringLiteral("typed meanwhile");
        MCPServerConfig waiting;
        MCPServerConfig none;
        const QMap<QString, QString> keys{{json::uuidText(typed.id), QStringLiteral("old")},
                                          {json::uuidText(waiting.id), QStringLiteral("secret")}};
        const auto filled = mcp::withKeys({typed, waiting, none}, keys);
        QCOMPARE(filled.at(0).apiKey, QStringLiteral("typed meanwhile"));
        QCOMPARE(filled.at(1).apiKey, QStringLiteral("secret"));
        QCOMPARE(filled.at(2).apiKey, QString());
    }
};

QTEST_GUILESS_MAIN(TestAppStateRules)
#include "tst_appstaterules.moc"
