#include "support/ThemeFixture.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FittedText.h"

#include <QTextDocument>
#include <QTest>

using namespace qelt;

namespace {

const QChar kEllipsis(0x2026);
const QString kSentence = QStringLiteral(
    "openrouter/anthropic/claude-sonnet answered the routing question with a long explanation of its choice");

// A shown label inside a plain window, so resizes reach it at once.
struct Shown
{
    explicit Shown(const ThemeStore &theme, const QString &text)
    {
        label = new ElidedLabel(theme, text, &window);
        window.resize(800, 300);
        window.show();
    }
    void setWidth(int width) { label->setGeometry(0, 0, width, 200); }
    QStringList lines() const { return label->displayedText().split(u'\n'); }
    int advance(const QString &text) const { return label->fontMetrics().horizontalAdvance(text); }
    QWidget window;
    ElidedLabel *label;
};

} // namespace

class TestElidedLabel : public QObject
{
    Q_OBJECT

private slots:
    void oneLine_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("widthShare"); // of the label's preferred width
        QTest::addColumn<bool>("keepsEnd");
        QTest::newRow("fits whole") << int(Qt::ElideRight) << kSentence << 1.0 << true;
        QTest::newRow("tail") << int(Qt::ElideRight) << kSentence << 0.5 << false;
        QTest::newRow("middle") << int(Qt::ElideMiddle) << kSentence << 0.5 << true;
        QTest::newRow("middle, very narrow") << int(Qt::ElideMiddle) << kSentence << 0.15 << true;
        QTest::newRow("markup is text") << int(Qt::ElideRight) << QStringLiteral("<b>bold</b> model &amp; more")
                                        << 1.0 << true;
    }

    void oneLine()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(double, widthShare);
        QFETCH(bool, keepsEnd);
        test::ThemeFixture theme;
        Shown ui(theme.store, text);
        ui.label->setElideMode(Qt::TextElideMode(mode));
        const int width = qCeil(ui.label->sizeHint().width() * widthShare);
        ui.setWidth(width);

        const QString shown = ui.label->displayedText();
        QVERIFY(!shown.contains(u'\n'));
        QVERIFY(ui.advance(shown) <= width);
        QCOMPARE(shown.contains(kEllipsis), widthShare < 1.0);
        if (widthShare >= 1.0)
            QCOMPARE(shown, text);
        const QStringList parts = shown.split(kEllipsis);
        QVERIFY(text.startsWith(parts.first()));
        if (keepsEnd)
            QVERIFY(text.endsWith(parts.last()));
        else
            QVERIFY(shown.endsWith(kEllipsis));
        QCOMPARE(ui.label->accessibleName(), text);
        QCOMPARE(ui.label->textFormat(), Qt::PlainText);
    }

    void oneLineShowsLineBreaksAsSpaces()
    {
        test::ThemeFixture theme;
        Shown ui(theme.store, QStringLiteral("first\nsecond"));
        ui.setWidth(400);
        QCOMPARE(ui.label->displayedText(), QStringLiteral("first second"));
    }

    void clampsToLines_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expectedLines");
        QTest::addColumn<bool>("elided");
        // The last line allowed takes the rest of the text, its breaks as spaces.
        const QString longText = kSentence + u' ' + kSentence + u' ' + kSentence;
        QTest::newRow("short text, one line of two") << 2 << int(Qt::ElideRight) << QStringLiteral("short") << 1
                                                     << false;
        QTest::newRow("two lines, tail") << 2 << int(Qt::ElideRight) << longText << 2 << true;
        QTest::newRow("three lines, middle keeps the end") << 3 << int(Qt::ElideMiddle) << longText << 3 << true;
        QTest::newRow("hard breaks within the limit") << 3 << int(Qt::ElideRight) << QStringLiteral("a\nb\nc") << 3
                                                      << false;
        QTest::newRow("hard breaks over the limit") << 2 << int(Qt::ElideRight) << QStringLiteral("a\nb\nc") << 2
                                                    << false;
    }

    void clampsToLines()
    {
        QFETCH(int, maxLines);
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(int, expectedLines);
        QFETCH(bool, elided);
        test::ThemeFixture theme;
        Shown ui(theme.store, text);
        ui.label->setMaximumLines(maxLines);
        ui.label->setElideMode(Qt::TextElideMode(mode));
        const int width = qCeil(ui.advance(kSentence) * 0.6);
        ui.setWidth(width);

        const QStringList lines = ui.lines();
        QCOMPARE(lines.size(), expectedLines);
        for (const QString &line : lines)
            QVERIFY2(ui.advance(line) <= width, qPrintable(line));
        QCOMPARE(lines.last().contains(kEllipsis), elided);
        // Every line but the last is the text in order, unelided.
        const QString flat = QString(text).replace(u'\n', u' ');
        QVERIFY(flat.startsWith(lines.mid(0, lines.size() - 1).join(u' ')));
        if (!elided)
            QCOMPARE(lines.join(u' '), flat);
        if (elided && mode == Qt::ElideMiddle)
            QVERIFY(text.endsWith(lines.last().split(kEllipsis).last()));
        QCOMPARE(ui.label->heightForWidth(width),
                 expectedLines * ui.label->fontMetrics().lineSpacing() - ui.label->fontMetrics().leading());
        QCOMPARE(ui.label->accessibleName(), text);
    }

    void refitsOnResizeAndFontChange()
    {
        test::ThemeFixture theme;
        Shown ui(theme.store, kSentence);
        ui.setWidth(ui.advance(kSentence) / 2);
        const QString half = ui.label->displayedText();
        QVERIFY(half.endsWith(kEllipsis));

        QFont bigger = ui.label->font();
        bigger.setPixelSize(2 * QFontInfo(bigger).pixelSize());
        ui.label->setFont(bigger);
        QVERIFY(ui.label->displayedText().size() < half.size());

        ui.setWidth(ui.advance(kSentence) + 2);
        QCOMPARE(ui.label->displayedText(), kSentence);
    }

    void sizeHints()
    {
        test::ThemeFixture theme;
        ElidedLabel label(theme.store, kSentence);
        const QFontMetrics metrics = label.fontMetrics();
        QCOMPARE(label.sizeHint().width(), qCeil(QFontMetricsF(label.font()).horizontalAdvance(kSentence)));
        QCOMPARE(label.sizeHint().height(), metrics.height());
        QVERIFY(label.minimumSizeHint().width() < metrics.horizontalAdvance(QStringLiteral("open")));
        QVERIFY(!label.hasHeightForWidth());
        label.setMaximumLines(2);
        QVERIFY(label.hasHeightForWidth());
        QVERIFY(label.sizePolicy().hasHeightForWidth());
    }

    // A huge text (an error of 400,000 characters) is measured by the ends
    // that can be shown, and shows exactly what eliding the whole would.
    void hugeTextShowsItsEnds_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("right") << int(Qt::ElideRight);
        QTest::newRow("middle") << int(Qt::ElideMiddle);
        QTest::newRow("left") << int(Qt::ElideLeft);
    }
    void hugeTextShowsItsEnds()
    {
        QFETCH(int, mode);
        test::ThemeFixture theme;
        const QString text = QStringLiteral("HEAD ") + QStringLiteral("word ").repeated(80'000) + QStringLiteral("TAIL");
        Shown ui(theme.store, {});
        ui.label->setElideMode(Qt::TextElideMode(mode));
        ui.label->setFullText(text);
        ui.setWidth(300);
        QCOMPARE(ui.label->fullText(), text);
        QCOMPARE(ui.label->displayedText(), ui.label->fontMetrics().elidedText(text, Qt::TextElideMode(mode), 300));
        // Wider than any screen, yet not as wide as the whole text.
        const int hint = ui.label->sizeHint().width();
        QVERIFY(hint > 5'000);
        QVERIFY(hint < ui.advance(QStringLiteral("word ").repeated(1000)));
    }

    // A text shown cut reads whole in the tooltip and the accessible
    // description, before any help of its own; shown whole again, only the
    // help is left. The tooltip is never markup.
    void cutTextReadsWholeInItsTooltip_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("text");
        const QString markup = QStringLiteral("<b>Refused</b>: ") + kSentence;
        for (const int mode : {int(Qt::ElideRight), int(Qt::ElideMiddle), int(Qt::ElideLeft)}) {
            for (const int lines : {1, 2}) {
                for (const QString &help : {QString(), QStringLiteral("/home/me/.qelt/store.db")})
                    QTest::addRow("mode %d, %d lines, %s", mode, lines, help.isEmpty() ? "no help" : "help")
                        << mode << lines << help << markup;
            }
        }
    }
    void cutTextReadsWholeInItsTooltip()
    {
        QFETCH(int, mode);
        QFETCH(int, lines);
        QFETCH(QString, help);
        QFETCH(QString, text);
        test::ThemeFixture theme;
        Shown ui(theme.store, text);
        ui.label->setElideMode(Qt::TextElideMode(mode));
        ui.label->setMaximumLines(lines);
        ui.label->setHelp(help);
        ui.setWidth(ui.advance(text) + 20);
        QVERIFY(!ui.label->isElided());
        QCOMPARE(ui.label->toolTip().isEmpty(), help.isEmpty());
        QCOMPARE(ui.label->accessibleDescription(), help);

        ui.setWidth(ui.advance(text) / (3 * lines));
        QVERIFY(ui.label->isElided());
        QVERIFY(ui.label->displayedText() != text);
        const QString whole = help.isEmpty() ? text : text + u'\n' + help;
        QCOMPARE(ui.label->accessibleDescription(), whole);
        QVERIFY(Qt::mightBeRichText(ui.label->toolTip()));
        QTextDocument tooltip;
        tooltip.setHtml(ui.label->toolTip());
        QCOMPARE(tooltip.toPlainText(), whole);
        QCOMPARE(ui.label->accessibleName(), text);

        ui.setWidth(ui.advance(text) + 20);
        QVERIFY(!ui.label->isElided());
        QCOMPARE(ui.label->accessibleDescription(), help);
        QCOMPARE(ui.label->toolTip().isEmpty(), help.isEmpty());
    }

    // A label that shows all of its text leaves a description set from
    // outside alone.
    void wholeTextLeavesAnOuterDescription()
    {
        test::ThemeFixture theme;
        Shown ui(theme.store, QStringLiteral("Ready"));
        ui.label->setAccessibleDescription(QStringLiteral("Gateway"));
        ui.setWidth(ui.advance(QStringLiteral("Ready")) + 40);
        ui.label->setFullText(QStringLiteral("Ready."));
        QCOMPARE(ui.label->accessibleDescription(), QStringLiteral("Gateway"));
        QVERIFY(ui.label->toolTip().isEmpty());
    }

    // A text drawn by hand fits as a size hint measures it: given exactly
    // its advance it shows whole, given less it is cut in the mode asked,
    // never wider than its room.
    void fittedTextAtItsEdge_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        for (const int mode : {int(Qt::ElideRight), int(Qt::ElideMiddle)}) {
            for (const QString &text : {kSentence, QStringLiteral("gpt-4.1 \u2605 \u00b7 Auto"), QStringLiteral("Auto")})
                QTest::addRow("%s, %s", mode == Qt::ElideRight ? "tail" : "middle", qPrintable(text.left(12)))
                    << mode << text;
        }
    }
    void fittedTextAtItsEdge()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        const QFontMetrics metrics(QApplication::font());
        const int advance = metrics.horizontalAdvance(text);
        QCOMPARE(fittedText(metrics, text, advance, Qt::TextElideMode(mode)), text);
        QCOMPARE(fittedText(metrics, text, advance + 40, Qt::TextElideMode(mode)), text);
        for (const int width : {advance - 1, advance / 2, 0}) {
            const QString shown = fittedText(metrics, text, width, Qt::TextElideMode(mode));
            QVERIFY2(shown != text, qPrintable(shown));
            QVERIFY(metrics.horizontalAdvance(shown) <= qMax(width, 0) || shown.isEmpty());
            if (!shown.isEmpty()) {
                QVERIFY(shown.contains(kEllipsis));
                QVERIFY(text.startsWith(shown.section(kEllipsis, 0, 0)));
            }
        }
    }

    void selectableOnRequest()
    {
        test::ThemeFixture theme;
        ElidedLabel label(theme.store, kSentence);
        QVERIFY(!(label.textInteractionFlags() & Qt::TextSelectableByMouse));
        label.setSelectable(true);
        QVERIFY(label.textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void colourFollowsTheTheme()
    {
        test::ThemeFixture theme(AppThemeOption::noir);
        ElidedLabel label(theme.store, kSentence);
        QCOMPARE(label.palette().color(QPalette::WindowText), theme.store.palette().text);
        label.setColor({&ThemePalette::textMuted, 0.5});
        QColor muted = theme.store.palette().textMuted;
        muted.setAlphaF(0.5);
        QCOMPARE(label.palette().color(QPalette::WindowText), muted);
        QVERIFY(theme.store.setOption(AppThemeOption::light));
        muted = theme.store.palette().textMuted;
        muted.setAlphaF(0.5);
        QCOMPARE(label.palette().color(QPalette::WindowText), muted);
    }
};

QTEST_MAIN(TestElidedLabel)
#include "tst_elidedlabel.moc"
