#include "BenchHarness.h"

#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/ThemeFixture.h"
#include "theme/ThemeApplier.h"
#include "views/desktop/Clipboard.h"
#include "views/desktop/FileDialogs.h"
#include "views/chat/input/InputBarView.h"
#include "views/chat/input/PromptField.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstdio>

namespace {

constexpr int kWarmUp = 40;
constexpr int kKeys = 300;
constexpr int kRounds = 7;
constexpr double kTargetMs = 2.0;
// A pasted run without spaces: a frame, and at most twice the bare field.
constexpr double kUnbrokenTargetMs = 16.0;
constexpr double kUnbrokenTargetRatio = 2.0;

// About 20 KB of prose in paragraphs, as a long pasted prompt is.
QString twentyKilobyteDraft()
{
    const QString sentence = QStringLiteral("The gateway routes each prompt to the model its category maps to. ");
    QString text;
    while (text.size() < 20 * 1024) {
        for (int i = 0; i < 6; ++i)
            text += sentence;
        text += u'\n';
    }
    return text.left(20 * 1024);
}

// About 400 KB of minified JSON: no space or line break anywhere.
QString unbrokenDraft()
{
    const QString record = QStringLiteral(R"({"id":1234,"name":"gateway","tags":["a","b"],"ok":true},)");
    return record.repeated(400 * 1024 / record.size() + 1).left(400 * 1024);
}

// About 400 KB of numbers with no-break thousands separators: spaces to the
// eye, but no line-break opportunity anywhere.
QString noBreakSpaceDraft()
{
    const QString number = QString::fromUtf16(u"1\u00A0234\u00A0567;");
    return number.repeated(400 * 1024 / number.size() + 1).left(400 * 1024);
}

QString draftFor(const QStringList &args)
{
    if (args.value(0) == u"unbroken")
        return unbrokenDraft();
    if (args.value(0) == u"nbsp")
        return noBreakSpaceDraft();
    return twentyKilobyteDraft();
}

// Milliseconds of one keystroke, median over a run: the press and release
// sent to the field, then the event-loop turn that lays out and paints.
double keystrokeMs(QWidget *field)
{
    std::vector<double> times;
    for (int i = 0; i < kWarmUp + kKeys; ++i) {
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
        QCoreApplication::processEvents();
        if (i >= kWarmUp)
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return qelt::bench::median(times);
}

// The project: the whole input bar on a real state, its prompt holding the draft.
std::optional<double> inputBar(const QStringList &args)
{
    const QString draft = draftFor(args);
    qelt::test::ThemeFixture theme;
    qelt::test::AppStateHarness harness;
    // The countdown must not run out between two keys.
    harness.analysisHalfSecond = std::chrono::milliseconds(500);
    auto state = harness.make();
    const bool guardrails = args.contains(QStringLiteral("guardrails"));
    state->setLocalGuardrailSensitiveInfo(guardrails);
    state->setLocalGuardrailPromptInjection(guardrails);
    qelt::DesktopFileDialogs dialogs;
    qelt::DesktopClipboard clipboard;
    const qelt::ViewContext context{*state, theme.store, dialogs, clipboard};
    state->draft = draft;

    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->addStretch(1);
    auto *bar = new qelt::InputBarView(context, &window);
    column->addWidget(bar);
    window.resize(1000, 400);
    window.show();
    QCoreApplication::processEvents();
    qelt::PromptField *field = bar->prompt();
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    // The field's plain text shows a no-break space as a space.
    if (field->toPlainText() != QString(draft).replace(QChar::Nbsp, u' '))
        return std::nullopt;
    const double ms = keystrokeMs(field);
    // Every key reached the draft.
    if (state->draft.size() != draft.size() + kWarmUp + kKeys)
        return std::nullopt;
    state->previewTask.cancel();
    return ms;
}

// The baseline: a bare QPlainTextEdit of the prompt's size with the same draft.
std::optional<double> bareEdit(const QStringList &args)
{
    QWidget window;
    auto *edit = new QPlainTextEdit(&window);
    // The wrap mode the prompt takes for the same text.
    if (args.value(0) == u"unbroken" || args.value(0) == u"nbsp")
        edit->setWordWrapMode(QTextOption::WrapAnywhere);
    edit->setFont(qelt::QELTTheme::bodyFont());
    edit->setGeometry(60, 300, 760, 6 * edit->fontMetrics().lineSpacing() + 4);
    edit->setPlainText(draftFor(args));
    window.resize(1000, 400);
    window.show();
    QCoreApplication::processEvents();
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    return keystrokeMs(edit);
}

const qelt::bench::RegisterChild viewChild("gui-keystroke-inputbar", [](const QStringList &args) { return inputBar(args); });
const qelt::bench::RegisterChild bareChild("gui-keystroke-bare", [](const QStringList &args) { return bareEdit(args); });

const qelt::bench::Register keystroke("inputbar/keystroke-20kb", [] {
    std::vector<double> ours;
    std::vector<double> bare;
    for (int round = 0; round < kRounds; ++round) {
        // Alternate which side goes first.
        for (int side = 0; side < 2; ++side) {
            const bool project = (round + side) % 2 == 0;
            const auto figures = qelt::bench::measureInChild(project ? "gui-keystroke-inputbar" : "gui-keystroke-bare", {});
            if (!figures) {
                std::printf("inputbar/keystroke-20kb: a %s run failed\n", project ? "project" : "baseline");
                return false;
            }
            (project ? ours : bare).push_back(figures->ms);
        }
    }
    const double oursMs = qelt::bench::median(ours);
    const double bareMs = qelt::bench::median(bare);
    const bool met = oursMs <= kTargetMs;
    std::printf("%-58s %9.3f ms   baseline %9.3f ms   ratio %5.2f   target <= %.1f ms per keystroke   %s\n",
                "one keystroke in a 20 KB draft (median, offscreen)", oursMs, bareMs, bareMs > 0 ? oursMs / bareMs : 0.0,
                kTargetMs, met ? "ok" : "MISSED");
    return met;
});

// One keystroke at the end of 400 KB without a line-break opportunity,
// guardrails off and on, against the bare field with the same text and wrap
// mode: `kind` is "unbroken" (minified JSON) or "nbsp" (numbers with no-break
// thousands separators).
bool unbrokenKeystrokes(const char *benchmark, const QString &kind, const char *offLabel, const char *onLabel)
{
    bool allMet = true;
    for (const bool guardrails : {false, true}) {
        std::vector<double> ours;
        std::vector<double> bare;
        for (int round = 0; round < kRounds; ++round) {
            for (int side = 0; side < 2; ++side) {
                const bool project = (round + side) % 2 == 0;
                QStringList args{kind};
                if (project && guardrails)
                    args << QStringLiteral("guardrails");
                const auto figures =
                    qelt::bench::measureInChild(project ? "gui-keystroke-inputbar" : "gui-keystroke-bare", args);
                if (!figures) {
                    std::printf("%s: a %s run failed\n", benchmark, project ? "project" : "baseline");
                    return false;
                }
                (project ? ours : bare).push_back(figures->ms);
            }
        }
        const double oursMs = qelt::bench::median(ours);
        const double bareMs = qelt::bench::median(bare);
        const double ratio = bareMs > 0 ? oursMs / bareMs : 0.0;
        const bool met = oursMs <= kUnbrokenTargetMs && ratio <= kUnbrokenTargetRatio;
        allMet = allMet && met;
        std::printf("%-58s %9.3f ms   baseline %9.3f ms   ratio %5.2f   target <= %.1f ms and <= %.0fx   %s\n",
                    guardrails ? onLabel : offLabel, oursMs, bareMs, ratio, kUnbrokenTargetMs, kUnbrokenTargetRatio,
                    met ? "ok" : "MISSED");
    }
    return allMet;
}

const qelt::bench::Register unbrokenKeystroke("inputbar/keystroke-400kb-unbroken", [] {
    return unbrokenKeystrokes("inputbar/keystroke-400kb-unbroken", QStringLiteral("unbroken"),
                              "one keystroke, 400 KB unbroken, guardrails off (median)",
                              "one keystroke, 400 KB unbroken, guardrails on (median)");
});

const qelt::bench::Register noBreakSpaceKeystroke("inputbar/keystroke-400kb-nbsp", [] {
    return unbrokenKeystrokes("inputbar/keystroke-400kb-nbsp", QStringLiteral("nbsp"),
                              "one keystroke, 400 KB no-break spaces, guardrails off",
                              "one keystroke, 400 KB no-break spaces, guardrails on");
});

} // namespace
