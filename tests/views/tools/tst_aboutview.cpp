// The About panel in the tool flyout: header, changelog and the ways to close
// it, in the whole application over the fake gateway.
#define QTEST_QPA_MOUSE_HANDLING

#include "models/appstate/AppState.h"
#include "support/gui/AppFixture.h"
#include "support/gui/PaneFixture.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/QELTLogoImage.h"
#include "views/shell/ContentView.h"
#include "views/shell/ToolFlyoutPanel.h"
#include "views/tools/AboutView.h"

#include <QAbstractButton>
#include <QToolButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

QStringList shownTexts(const AboutView &view, const char *property)
{
    QStringList out;
    for (const ElidedLabel *label : view.findChildren<ElidedLabel *>()) {
        if (label->property(property).toBool())
            out.append(label->fullText());
    }
    return out;
}

AboutView *openAbout(AppFixture &app)
{
    app.state().openToolPanel(ToolPanel::about);
    return qobject_cast<AboutView *>(app.window().content()->flyout()->panel()->screen());
}

} // namespace

class TestAboutView : public QObject
{
    Q_OBJECT

private slots:
    void changelogHasEveryRelease()
    {
        const QList<AboutView::ChangelogEntry> &log = AboutView::changelog();
        QCOMPARE(log.size(), 39);
        qsizetype lines = 0;
        QSet<QString> versions;
        for (const auto &entry : log) {
            lines += entry.changes.size();
            versions.insert(entry.version);
            QCOMPARE(QSet<QString>(entry.changes.begin(), entry.changes.end()).size(), entry.changes.size());
            for (const QString &change : entry.changes)
                QVERIFY2(!change.trimmed().isEmpty() && change == change.trimmed(), qPrintable(entry.version));
        }
        QCOMPARE(lines, 96);
        QCOMPARE(versions.size(), 39);
        QCOMPARE(log.first().version, QStringLiteral("0.4.8"));
        QCOMPARE(log.last().version, QStringLiteral("0.3.0"));

        const QList<qsizetype> counts{4, 4, 5, 6, 2, 2, 2, 7, 7, 2, 1, 1, 1, 2, 1, 2, 1, 1, 1, 2,
                                      1, 1, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 2, 5, 6, 2, 2};
        for (qsizetype i = 0; i < log.size(); ++i)
            QCOMPARE(log[i].changes.size(), counts[i]);
    }

    void quotedReleasesAreVerbatim_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("0.4.8")
            << QStringLiteral("0.4.8")
            << QStringList{QStringLiteral("Session cache management: strip bulky image payloads on save, auto-compact "
                                          "oversized caches, warn with Compact/Clear"),
                           QStringLiteral("Status footer shows Cache Size with healthy / ok / warn colours"),
                           QStringLiteral("Faster launch (fresh session before bootstrap) and smoother typing (draft "
                                          "no longer redraws the whole app)"),
                           QStringLiteral("Preferences \u2192 General: Compact cache and Clear cache")};
        QTest::newRow("0.4.5")
            << QStringLiteral("0.4.5")
            << QStringList{
                   QStringLiteral("Preferences \u2192 Appearance: System theme follows macOS light/dark/Auto, plus "
                                  "Ocean, Graphite, Sand, Dusk, and Midnight"),
                   QStringLiteral("Title-bar QELT wordmark cycles subtle colour, typeface, and flourish animations "
                                  "every minute"),
                   QStringLiteral("Scroll-to-bottom control recentered in the prompt toolbar"),
                   QStringLiteral("Preferences \u2192 Subscription: OpenRouter account connection (OAuth sign-in or "
                                  "paste API key)"),
                   QStringLiteral("Preferences opens as an in-window overlay so it stays inside the main QELT frame"),
                   QStringLiteral("Sign in with OpenRouter (OAuth PKCE) provisions a user-controlled key without "
                                  "copy/paste")};
        QTest::newRow("0.4.4") << QStringLiteral("0.4.4")
                               << QStringList{QStringLiteral("Session history no longer duplicates image turns on "
                                                             "launch \u2014 client and gateway dedupe restored "
                                                             "transcripts"),
                                              QStringLiteral("Toolbar scroll-to-bottom button (\u2193) next to Web "
                                                             "jumps to the latest message")};
        QTest::newRow("0.3.0") << QStringLiteral("0.3.0")
                               << QStringList{QStringLiteral("Compare mode, preference learning, Vido / Voze gateway"),
                                              QStringLiteral("Intelligence panel with LLM prompt alternatives")};
    }

    void quotedReleasesAreVerbatim()
    {
        QFETCH(QString, version);
        QFETCH(QStringList, changes);
        const auto &log = AboutView::changelog();
        const auto entry = std::find_if(log.begin(), log.end(), [&](const auto &e) { return e.version == version; });
        QVERIFY(entry != log.end());
        QCOMPARE(entry->changes, changes);

        // On screen each line is "· " and the text exactly, arrows and dashes included.
        PaneFixture pane;
        AboutView view(pane.context);
        const QStringList shown = shownTexts(view, "changelogLine");
        for (const QString &change : changes)
            QVERIFY2(shown.contains(QStringLiteral("\u00b7 ") + change), qPrintable(change));
    }

    void panelShowsHeaderAndEveryLine()
    {
        PaneFixture pane;
        AboutView view(pane.context);
        view.resize(kToolPanelFlyoutWidth, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.findChild<ElidedLabel *>(QStringLiteral("about.name"))->fullText(), QStringLiteral("QELT"));
        QCOMPARE(view.findChild<ElidedLabel *>(QStringLiteral("about.subtitle"))->fullText(), AboutView::subtitle());
        QCOMPARE(view.findChild<ElidedLabel *>(QStringLiteral("about.heading"))->fullText(),
                 QStringLiteral("What's new"));
        // The harness compiles in short version 1.2.3, build 45.
        QCOMPARE(view.findChild<ElidedLabel *>(QStringLiteral("about.version"))->fullText(),
                 QStringLiteral("Version 1.2.3 (45)"));
        QCOMPARE(view.findChild<QELTLogoImage *>()->logoSize(), 56);
        QCOMPARE(view.closeButton()->accessibleName(), QStringLiteral("Close"));

        QCOMPARE(shownTexts(view, "changelogVersion").size(), 39);
        QCOMPARE(shownTexts(view, "changelogVersion").first(), QStringLiteral("0.4.8"));
        const QStringList lines = shownTexts(view, "changelogLine");
        QCOMPARE(lines.size(), 96);
        // Nothing is cut short in the flyout's width.
        for (const ElidedLabel *label : view.findChildren<ElidedLabel *>()) {
            if (label->property("changelogLine").toBool())
                QVERIFY2(!label->displayedText().contains(u'\u2026'), qPrintable(label->fullText()));
        }
        // The panel's background shows through the list.
        QVERIFY(!view.whatsNew()->widget()->autoFillBackground());
        QVERIFY(!view.whatsNew()->viewport()->autoFillBackground());
        // The list scrolls: the last release sits below the fold.
        QVERIFY(view.whatsNew()->verticalScrollBar()->maximum() > 0);
    }

    void escapeAndTheCloseButtonClearThePanel()
    {
        AppFixture app;
        QVERIFY(app.show());
        AboutView *about = openAbout(app);
        QVERIFY(about);
        QTest::keyClick(&app.window(), Qt::Key_Escape);
        QCOMPARE(app.state().activeToolPanel(), std::nullopt);

        about = openAbout(app);
        QVERIFY(about);
        QTRY_VERIFY(!app.window().content()->flyout()->isAnimating());
        QTest::mouseClick(about->closeButton(), Qt::LeftButton);
        QCOMPARE(app.state().activeToolPanel(), std::nullopt);
    }

    void escapeStopsAStreamingReplyBeforeClosingAbout()
    {
        AppFixture app;
        QVERIFY(app.show());
        // The reply never comes, so it streams until stopped.
        app.harness.gateway.answer("POST", "/v1/chat/stream", FakeGateway::Answer::neverAnswer());
        app.state().draft = QStringLiteral("Tell me a long story");
        app.state().send();
        QVERIFY(app.state().isSending());
        QVERIFY(openAbout(app));

        QTest::keyClick(&app.window(), Qt::Key_Escape);
        QVERIFY(!app.state().isSending());
        QCOMPARE(app.state().activeToolPanel(), ToolPanel::about);
        QTest::keyClick(&app.window(), Qt::Key_Escape);
        QCOMPARE(app.state().activeToolPanel(), std::nullopt);
    }
};

QTEST_MAIN(TestAboutView)
#include "tst_aboutview.moc"
