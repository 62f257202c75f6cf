// The input bar against the real state: the prompt's working copy and the
// draft, the mode picker, Send and Stop, the attachment chips, the category
// chip and web search, and oversized input.
#include "InputBarFixture.h"

#include "theme/ThemeStore.h"
#include "views/shell/ChatDetailView.h"
#include "views/chat/StatusFooterView.h"
#include "views/chat/input/AttachmentChip.h"
#include "views/chat/input/CircleButton.h"
#include "views/chat/input/ModePicker.h"
#include "views/chat/input/ModelMenuButton.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/RoundedCard.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

#include <cmath>

using namespace qelt;
using namespace qelt::test;

Q_DECLARE_METATYPE(AppThemeOption)

namespace {

constexpr int kWait = 10000;

QByteArray tokenEvent(const QString &text)
{
    return FakeGateway::sse("token", QJsonDocument(QJsonObject{{QStringLiteral("content"), text}})
                                         .toJson(QJsonDocument::Compact));
}

// What the state saw of one typed change, in the order it saw it.
struct CallOrder : QObject
{
    explicit CallOrder(AppState &state)
    {
        // onDraftChangedForSlash clears a dismissal; schedulePreview starts
        // the countdown; noteDraftEditedFromTyping ends history browsing.
        connect(&state, &AppState::draftChanged, this, [this, &state] {
            if (!state.slashMenuDismissed() && !sawSlash) {
                sawSlash = true;
                events.append(QStringLiteral("slash: history %1, analysing %2")
                                  .arg(state.historyNavIndex ? "on" : "off",
                                       state.analysisStatus().kind == AnalysisStatus::Kind::analysing ? "yes" : "no"));
            }
        });
        connect(&state, &AppState::analysisChanged, this, [this, &state] {
            if (state.analysisStatus().kind == AnalysisStatus::Kind::analysing && !sawPreview) {
                sawPreview = true;
                events.append(QStringLiteral("preview: dismissed %1, draft %2")
                                  .arg(state.slashMenuDismissed() ? "yes" : "no", state.draft));
            }
        });
    }
    QStringList events;
    bool sawSlash = false;
    bool sawPreview = false;
};

// WCAG's contrast ratio of two opaque colours.
double contrastRatio(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb c) {
        const auto channel = [](int value) {
            const double v = value / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

PendingAttachment attachment(const QString &name, const QString &type = QStringLiteral("text/plain"))
{
    return {QUuid::createUuid(), name, type, "x"};
}

} // namespace

class TestInputBar : public QObject
{
    Q_OBJECT

private slots:
    void typingWritesTheDraftKeyByKey()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.prompt()->setFocus();
        QString typed;
        for (const QChar c : QStringLiteral("Write a haiku")) {
            QTest::keyClick(f.prompt(), c.toLatin1());
            typed += c;
            QCOMPARE(f.state.draft, typed);
            QCOMPARE(f.prompt()->localDraft(), typed);
        }
        QVERIFY(f.state.analysisStatus().kind == AnalysisStatus::Kind::analysing);
    }

    void aTypedChangeCallsTheStateInOrder()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.state.promptHistory = QStringList{QStringLiteral("Explain monads")};
        QVERIFY(f.state.recallPreviousPrompt());
        QCOMPARE(f.prompt()->toPlainText(), QStringLiteral("Explain monads"));
        QVERIFY(f.state.historyNavIndex.has_value()); // the recall itself did not end browsing
        f.state.slashMenuDismissed = true;

        CallOrder order(f.state);
        f.prompt()->moveCursor(QTextCursor::End);
        f.type(QStringLiteral("!"));
        QCOMPARE(f.state.draft, QStringLiteral("Explain monads!"));
        QCOMPARE(order.events, (QStringList{QStringLiteral("slash: history off, analysing no"),
                                            QStringLiteral("preview: dismissed no, draft Explain monads!")}));
    }

    void aRevisionReloadsTheFieldWithoutCallingBack()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.state.promptHistory = QStringList{QStringLiteral("older")};
        QVERIFY(f.state.recallPreviousPrompt());
        f.state.slashMenuDismissed = true;
        QSignalSpy analysis(&f.state, &AppState::analysisChanged);

        f.replaceDraft(QStringLiteral("/status"));
        QCOMPARE(f.prompt()->toPlainText(), QStringLiteral("/status"));
        QCOMPARE(f.prompt()->localDraft(), QStringLiteral("/status"));
        // Not typing: browsing goes on, the dismissal stays, nothing is analysed.
        QVERIFY(f.state.historyNavIndex.has_value());
        QVERIFY(f.state.slashMenuDismissed());
        QCOMPARE(analysis.count(), 0);
        QVERIFY(!f.bar->slashPalette()->isVisible());
    }

    void aRevisionMatchingTheFieldChangesNothing()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.type(QStringLiteral("keep my caret"));
        QTextCursor cursor = f.prompt()->textCursor();
        cursor.setPosition(4);
        f.prompt()->setTextCursor(cursor);
        QSignalSpy edits(f.prompt(), &QPlainTextEdit::textChanged);
        f.state.draftRevision = f.state.draftRevision() + 1;
        QCOMPARE(edits.count(), 0);
        QCOMPARE(f.prompt()->textCursor().position(), 4);
    }

    void theFieldLoadsTheDraftItIsShownWith()
    {
        PaneFixture p;
        p.state.draft = QStringLiteral("left over");
        InputBarView bar(p.context);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCOMPARE(bar.prompt()->toPlainText(), QStringLiteral("left over"));
        QCOMPARE(p.state.draft, QStringLiteral("left over"));
    }

    void choosingAModeGoesThroughTheState_data()
    {
        QTest::addColumn<RouteMode>("from");
        QTest::addColumn<RouteMode>("chosen");
        QTest::addColumn<bool>("emptied");
        QTest::newRow("Auto to Manual") << RouteMode::auto_ << RouteMode::manual << true;
        QTest::newRow("Manual to Judge") << RouteMode::manual << RouteMode::compare << true;
        QTest::newRow("Judge to Auto") << RouteMode::compare << RouteMode::auto_ << true;
        QTest::newRow("Auto again") << RouteMode::auto_ << RouteMode::auto_ << false;
        QTest::newRow("Manual again") << RouteMode::manual << RouteMode::manual << false;
    }
    void choosingAModeGoesThroughTheState()
    {
        QFETCH(RouteMode, from);
        QFETCH(RouteMode, chosen);
        QFETCH(bool, emptied);
        InputBarFixture f;
        f.state.routeMode = from;
        QVERIFY(f.show());
        QVERIFY(f.bar->modePicker()->segment(from)->isChecked());
        f.type(QStringLiteral("a prompt"));

        QTest::mouseClick(f.bar->modePicker()->segment(chosen), Qt::LeftButton);
        QCOMPARE(f.state.routeMode(), chosen);
        QCOMPARE(f.prompt()->toPlainText(), emptied ? QString() : QStringLiteral("a prompt"));
        QCOMPARE(f.state.draft, f.prompt()->toPlainText());
        for (const RouteMode mode : kAllRouteModes)
            QCOMPARE(f.bar->modePicker()->segment(mode)->isChecked(), mode == chosen);
        QVERIFY(f.bar->modePicker()->maximumWidth() <= 260);
    }

    // With room to spare the model menu draws its whole label, whichever
    // mode the label names and however the mode was reached.
    // To assistive technology the picker is a group of radio buttons named
    // by their modes; the keyboard meets one Tab stop, and arrows choose.
    void modePickerIsARadioGroup()
    {
        InputBarFixture f;
        f.state.routeMode = RouteMode::auto_;
        QVERIFY(f.show());
        ModePicker *picker = f.bar->modePicker();
        QAccessibleInterface *group = QAccessible::queryAccessibleInterface(picker);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Mode"));
        const QStringList names{QStringLiteral("Auto"), QStringLiteral("Manual"), QStringLiteral("Judge")};
        const auto checkedModes = [&] {
            QStringList checked;
            for (int i = 0; i < 3; ++i) {
                QAccessibleInterface *segment = QAccessible::queryAccessibleInterface(picker->segment(kAllRouteModes[i]));
                if (segment->role() != QAccessible::RadioButton || segment->text(QAccessible::Name) != names[i]
                    || !segment->state().checkable || segment->parent()->object() != picker)
                    return QStringList{QStringLiteral("not a radio button: ") + names[i]};
                if (segment->state().checked)
                    checked.append(names[i]);
            }
            return checked;
        };
        QCOMPARE(checkedModes(), QStringList{QStringLiteral("Auto")});

        // Tab enters at the chosen segment and leaves the group from it.
        QToolButton *autoSegment = picker->segment(RouteMode::auto_);
        autoSegment->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(autoSegment->hasFocus());
        QTest::keyClick(autoSegment, Qt::Key_Tab);
        QVERIFY(!picker->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), autoSegment);

        // Arrows choose the next segment round the group, through the state.
        const QList<std::pair<Qt::Key, RouteMode>> steps{{Qt::Key_Right, RouteMode::manual},
                                                         {Qt::Key_Down, RouteMode::compare},
                                                         {Qt::Key_Right, RouteMode::auto_},
                                                         {Qt::Key_Left, RouteMode::compare},
                                                         {Qt::Key_Up, RouteMode::manual}};
        for (const auto &[key, mode] : steps) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QCOMPARE(f.state.routeMode(), mode);
            QCOMPARE(QApplication::focusWidget(), picker->segment(mode));
        }
        QCOMPARE(checkedModes(), QStringList{QStringLiteral("Manual")});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), picker->segment(RouteMode::manual));

        // Its one action chooses it.
        QAccessibleInterface *judge = QAccessible::queryAccessibleInterface(picker->segment(RouteMode::compare));
        QVERIFY(judge->actionInterface());
        judge->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(f.state.routeMode(), RouteMode::compare);
        QCOMPARE(checkedModes(), QStringList{QStringLiteral("Judge")});
    }

    void modelMenuKeepsItsWholeLabelInAWideBar()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        for (const RouteMode mode : {RouteMode::compare, RouteMode::auto_, RouteMode::manual, RouteMode::compare}) {
            QTest::mouseClick(f.bar->modePicker()->segment(mode), Qt::LeftButton);
            QCOMPARE(f.state.routeMode(), mode);
            ModelMenuButton *menu = f.bar->modelMenu();
            QTRY_COMPARE(menu->displayedLabel(), menu->fullLabel());
        }
    }

    void modePickerFollowsAModeSetElsewhere()
    {
        InputBarFixture f;
        f.state.routeMode = RouteMode::compare;
        QVERIFY(f.bar->modePicker()->segment(RouteMode::compare)->isChecked());
        QVERIFY(!f.bar->modePicker()->segment(RouteMode::auto_)->isChecked());
    }

    void sendButtonFollowsTextAndAttachments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("attachments");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qreal>("opacity");
        QTest::newRow("empty") << QString() << 0 << false << 0.5;
        QTest::newRow("blanks only") << QStringLiteral("  \t ") << 0 << false << 1.0;
        QTest::newRow("a line break only") << QStringLiteral("\n") << 0 << false << 1.0;
        QTest::newRow("empty with one attachment") << QString() << 1 << true << 1.0;
        QTest::newRow("blanks with one attachment") << QStringLiteral("   ") << 1 << true << 1.0;
        QTest::newRow("text") << QStringLiteral("hi") << 0 << true << 1.0;
        QTest::newRow("text with attachments") << QStringLiteral("hi") << 2 << true << 1.0;
    }
    void sendButtonFollowsTextAndAttachments()
    {
        QFETCH(QString, text);
        QFETCH(int, attachments);
        QFETCH(bool, enabled);
        QFETCH(qreal, opacity);
        InputBarFixture f;
        QList<PendingAttachment> files;
        for (int i = 0; i < attachments; ++i)
            files.append(attachment(QStringLiteral("f%1.txt").arg(i)));
        f.state.pendingAttachments = files;
        f.prompt()->setPlainText(text);
        QCOMPARE(f.state.draft, text);
        QCOMPARE(f.bar->sendButton()->isEnabled(), enabled);
        QCOMPARE(f.bar->sendButton()->opacity(), opacity);
        QVERIFY(!f.bar->sendButton()->isHidden());
        QVERIFY(f.bar->stopButton()->isHidden());
    }

    void sendButtonSendsTheDraft()
    {
        InputBarFixture f;
        const Held streams = hold(f.harness.gateway, "POST", "/v1/chat/stream");
        QVERIFY(f.show());
        f.type(QStringLiteral("Hello there"));
        QTest::mouseClick(f.bar->sendButton(), Qt::LeftButton);
        QVERIFY(f.state.isSending());
        QTRY_COMPARE_WITH_TIMEOUT(streams->size(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f.prompt()->toPlainText(), QString(), kWait);
        QVERIFY(f.bar->sendButton()->isHidden());
        QVERIFY(!f.bar->stopButton()->isHidden());
        f.state.stopGeneration();
    }

    void stopEndsASlowReplyAndReturnInAnEmptyFieldLeavesItRunning()
    {
        PaneFixture p;
        const QList<FakeGateway::Chunk> slow{{tokenEvent(QStringLiteral("Once")), 0},
                                             {tokenEvent(QStringLiteral(" upon")), 60000}};
        p.harness.gateway.answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, slow, {}, true));
        ChatDetailView pane(p.context);
        pane.resize(1000, 700);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        auto *bar = pane.findChild<InputBarView *>();
        bar->prompt()->setFocus();
        QTest::keyClicks(bar->prompt(), QStringLiteral("Tell a story"));
        QTest::keyClick(bar->prompt(), Qt::Key_Return);
        QVERIFY(p.state.isSending());
        QTRY_COMPARE_WITH_TIMEOUT(p.state.generationPhase(), GenerationPhase::streaming, kWait);
        QCOMPARE(bar->prompt()->toPlainText(), QString());

        // Nothing to send: the reply keeps going.
        QTest::keyClick(bar->prompt(), Qt::Key_Return);
        QTest::keyClick(bar->prompt(), Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(p.state.isSending());
        QVERIFY(p.state.sendTask.isHeld());
        QCOMPARE(p.state.lastError(), std::nullopt);

        QVERIFY(!bar->stopButton()->isHidden());
        QTest::mouseClick(bar->stopButton(), Qt::LeftButton);
        QVERIFY(!p.state.isSending());
        QVERIFY(!p.state.sendTask.isHeld());
        auto *activity = pane.footer()->findChild<ElidedLabel *>(QStringLiteral("footer.activity"));
        QTRY_COMPARE(activity->fullText(), QStringLiteral("Generation stopped"));
        QVERIFY(!activity->isHidden());
        QVERIFY(!bar->sendButton()->isHidden());
        QVERIFY(bar->stopButton()->isHidden());
    }

    void stopWithoutASendTaskStillEndsTheGeneration()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.state.isSending = true;
        f.state.generationPhase = GenerationPhase::thinking;
        QVERIFY(!f.state.sendTask.isHeld());
        QVERIFY(f.bar->sendButton()->isHidden());
        QTest::mouseClick(f.bar->stopButton(), Qt::LeftButton);
        QVERIFY(!f.state.isSending());
        QCOMPARE(f.state.generationPhase(), GenerationPhase::idle);
        QCOMPARE(f.state.lastError(), std::optional<QString>(QStringLiteral("Generation stopped")));
        QVERIFY(!f.bar->sendButton()->isHidden());
    }

    void attachedFilesShowAsChips()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        QTemporaryDir files;
        const auto make = [&](const QString &name, qint64 size) {
            QFile file(files.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
                qFatal("cannot write %s", qPrintable(name));
            return file.fileName();
        };
        const QString photo = make(QStringLiteral("photo.png"), 8'000'000);
        const QString tooBig = make(QStringLiteral("scan.pdf"), 8'000'001);
        const QString notes = make(QStringLiteral("notes.txt"), 500);
        const QString bare = make(QStringLiteral("README"), 1'048'576);
        const QString gone = files.filePath(QStringLiteral("gone.png"));
        f.fileDialogs.openAnswers = {{photo, tooBig, gone, notes, notes, bare}};

        QTest::mouseClick(f.bar->findChild<QToolButton *>(QStringLiteral("input.attach")), Qt::LeftButton);
        QCOMPARE(f.fileDialogs.openRequests.size(), 1);
        QCOMPARE(f.fileDialogs.openRequests.first().title, QStringLiteral("Attach images or files"));
        QTRY_COMPARE_WITH_TIMEOUT(f.bar->attachmentChips().size(), 4, kWait);

        QStringList shown;
        for (AttachmentChip *chip : f.bar->attachmentChips()) {
            const auto text = [&](const char *name) {
                return chip->findChild<QLabel *>(QLatin1String(name))->text();
            };
            shown.append(text("input.attachment.icon") + u' ' + text("input.attachment.name") + u' ' +
                         text("input.attachment.size"));
        }
        // The icon label holds a pixmap; its accessible name says which.
        QStringList icons;
        for (AttachmentChip *chip : f.bar->attachmentChips())
            icons.append(chip->findChild<QLabel *>(QStringLiteral("input.attachment.icon"))->accessibleName());
        QCOMPARE(icons, (QStringList{QStringLiteral("Image"), QStringLiteral("Document"), QStringLiteral("Document"),
                                     QStringLiteral("Document")}));
        QCOMPARE(shown, (QStringList{QStringLiteral(" photo.png 7.6 MB"), QStringLiteral(" notes.txt 0 KB"),
                                     QStringLiteral(" notes.txt 0 KB"), QStringLiteral(" README 1.0 MB")}));
        QCOMPARE(f.state.lastError(), std::optional<QString>(QStringLiteral(
                                           "Skipped scan.pdf (over 8MB); Skipped gone.png (could not be read)")));
        QVERIFY(f.bar->findChild<QWidget *>(QStringLiteral("input.attachments"))->isVisible());

        // The same file twice: removing one chip keeps the other.
        const QUuid second = f.bar->attachmentChips().at(1)->attachmentID();
        const QUuid third = f.bar->attachmentChips().at(2)->attachmentID();
        QVERIFY(second != third);
        QTest::mouseClick(f.bar->attachmentChips().at(1)->findChild<QToolButton *>(
                              QStringLiteral("input.attachment.remove")),
                          Qt::LeftButton);
        QCOMPARE(f.bar->attachmentChips().size(), 3);
        QCOMPARE(f.bar->attachmentChips().at(1)->attachmentID(), third);
        QCOMPARE(f.state.pendingAttachments().size(), 3);

        // A cancelled dialog changes nothing.
        f.state.lastError = std::nullopt;
        QTest::mouseClick(f.bar->findChild<QToolButton *>(QStringLiteral("input.attach")), Qt::LeftButton);
        QTRY_COMPARE(f.fileDialogs.openRequests.size(), 2);
        QCOMPARE(f.bar->attachmentChips().size(), 3);
        QCOMPARE(f.state.lastError(), std::nullopt);

        f.state.pendingAttachments = {};
        QVERIFY(f.bar->attachmentChips().isEmpty());
        QVERIFY(!f.bar->findChild<QWidget *>(QStringLiteral("input.attachments"))->isVisible());
    }

    void categoryChipShowsOnlyWithAReadyAnalysis_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::addColumn<int>("status"); // 0 analysing, 1 idle, 2 ready
        QTest::addColumn<QString>("shown"); // empty: hidden
        QTest::newRow("ready") << true << 2 << QStringLiteral("SECURITY");
        QTest::newRow("counting down") << true << 0 << QString();
        QTest::newRow("idle") << true << 1 << QString();
        QTest::newRow("ready without a preview") << false << 2 << QString();
    }
    void categoryChipShowsOnlyWithAReadyAnalysis()
    {
        QFETCH(bool, preview);
        QFETCH(int, status);
        QFETCH(QString, shown);
        InputBarFixture f;
        QVERIFY(f.show());
        PreviewResponse response;
        response.classification.primary = RouteCategory::security;
        f.state.preview = preview ? std::optional(response) : std::nullopt;
        f.state.analysisStatus = status == 0   ? AnalysisStatus::analysing(2)
                                 : status == 1 ? AnalysisStatus::idle()
                                               : AnalysisStatus::ready();
        auto *chip = f.bar->findChild<QLabel *>(QStringLiteral("input.category"));
        QCOMPARE(chip->isVisible(), !shown.isEmpty());
        if (!shown.isEmpty()) {
            QCOMPARE(chip->text(), shown);
            QCOMPARE(chip->toolTip(), QStringLiteral("Detected prompt category"));
            QCOMPARE(chip->palette().color(QPalette::WindowText), f.theme.store.palette().accent);
        }
    }

    void webCheckboxAndScrollButtonWriteTheState()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        auto *web = f.bar->findChild<QCheckBox *>(QStringLiteral("input.web"));
        QCOMPARE(web->text(), QStringLiteral("Web"));
        QTest::mouseClick(web, Qt::LeftButton, {}, QPoint(6, web->height() / 2));
        QVERIFY(f.state.webSearchEnabled());
        f.state.webSearchEnabled = false;
        QVERIFY(!web->isChecked());

        auto *scroll = f.bar->findChild<CircleButton *>(QStringLiteral("input.scrollToBottom"));
        const int token = f.state.scrollMessagesToBottomToken();
        QTest::mouseClick(scroll, Qt::LeftButton);
        QTest::mouseClick(scroll, Qt::LeftButton);
        QCOMPARE(f.state.scrollMessagesToBottomToken(), token + 2);
        // Centred over the control row.
        QWidget *row = f.bar->findChild<QWidget *>(QStringLiteral("input.controlRow"));
        QCOMPARE(scroll->geometry().center().x(), row->rect().center().x());
        QCOMPARE(scroll->accessibleName(), QStringLiteral("Scroll to bottom"));
    }

    void circleButtonsShowFocusInEveryTheme_data()
    {
        QTest::addColumn<AppThemeOption>("theme");
        QTest::addColumn<QString>("button");
        for (const AppThemeOption theme : kAllAppThemeOptions) {
            for (const char *button : {"input.scrollToBottom", "input.send", "input.stop"})
                QTest::addRow("%s, %s", qPrintable(rawValue(theme)), button) << theme << QString::fromLatin1(button);
        }
    }
    // The pixels the focus changes differ from what they were by 3:1 at
    // least, and there are at least as many of them as a one-pixel ring
    // around the button has.
    void circleButtonsShowFocusInEveryTheme()
    {
        QFETCH(AppThemeOption, theme);
        QFETCH(QString, button);
        InputBarFixture f;
        QVERIFY(f.theme.store.setOption(theme) || f.theme.store.option() == theme);
        f.type(QStringLiteral("a prompt"));
        if (button == u"input.stop")
            f.state.isSending = true;
        QVERIFY(f.show());
        auto *circle = f.bar->findChild<CircleButton *>(button);
        QVERIFY(circle);
        QTRY_VERIFY(circle->isVisible() && circle->isEnabled());

        circle->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(circle->hasFocus());
        const QImage focused = circle->grab().toImage().convertToFormat(QImage::Format_RGB32);
        f.prompt()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!circle->hasFocus());
        const QImage plain = circle->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(focused.size(), plain.size());

        int marked = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                if (contrastRatio(focused.pixel(x, y), plain.pixel(x, y)) >= 3.0)
                    ++marked;
            }
        }
        const int ring = int(std::ceil(M_PI * CircleButton::kDiameter * focused.devicePixelRatio()));
        QVERIFY2(marked >= ring, qPrintable(QStringLiteral("%1 pixels change by 3:1, want %2").arg(marked).arg(ring)));
    }

    void theFieldGrowsToSixLinesThenScrolls()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        PromptField *prompt = f.prompt();
        QCOMPARE(prompt->visibleLines(), 1);
        QCOMPARE(prompt->placeholderText(), QStringLiteral("Describe what you need."));
        const int oneLine = prompt->height();
        f.type(QStringLiteral("one"));
        for (int line = 2; line <= 8; ++line) {
            QTest::keyClick(prompt, Qt::Key_Return, Qt::ShiftModifier);
            QTest::keyClicks(prompt, QStringLiteral("more"));
            QTRY_COMPARE(prompt->visibleLines(), qMin(line, PromptField::kMaxLines));
        }
        QVERIFY(prompt->height() > oneLine);
        QCOMPARE(f.state.draft.count(u'\n'), 7);
        QVERIFY(prompt->verticalScrollBar()->maximum() > 0);
        prompt->clear();
        QTRY_COMPARE(prompt->visibleLines(), 1);
        QCOMPARE(prompt->height(), oneLine);
    }

    void aMegabytePasteStaysUsable()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        const QString big = QStringLiteral("lorem ipsum ").repeated(87382).left(1 << 20);
        QGuiApplication::clipboard()->setText(big);
        f.prompt()->setFocus();
        QTest::keyClick(f.prompt(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.state.draft.size(), big.size());
        QTest::keyClicks(f.prompt(), QStringLiteral("!"));
        QCOMPARE(f.state.draft, big + u'!');
        QCOMPARE(f.prompt()->visibleLines(), PromptField::kMaxLines);
        QVERIFY(f.bar->sendButton()->isEnabled());
        QVERIFY(!f.bar->slashPalette()->isVisible());
    }

    // A base64 blob has no break opportunity at all: laid out word by word it
    // is one endless line, and each keystroke lays the whole paste out again.
    // No-break spaces, the word joiner and U+FEFF offer none either.
    void aLongRunWithoutSpacesWraps_data()
    {
        QTest::addColumn<QString>("blob");
        const auto numbers = [](const char16_t *joiner) {
            return (QStringLiteral("12") + QString::fromUtf16(joiner) + QStringLiteral("345"))
                .repeated(80'000)
                .left(400 * 1024);
        };
        QTest::newRow("base64") << QStringLiteral("QmFzZTY0ZW5jb2RlZGJsb2IwMTIzNDU2Nzg5").repeated(12'000).left(400 * 1024);
        QTest::newRow("no-break spaces") << numbers(u"\u00A0");
        QTest::newRow("narrow no-break spaces") << numbers(u"\u202F");
        QTest::newRow("figure spaces") << numbers(u"\u2007");
        QTest::newRow("word joiners") << numbers(u"\u2060");
        QTest::newRow("zero-width no-break spaces") << numbers(u"\uFEFF");
    }
    void aLongRunWithoutSpacesWraps()
    {
        QFETCH(QString, blob);
        InputBarFixture f;
        QVERIFY(f.show());
        QGuiApplication::clipboard()->setText(blob);
        f.prompt()->setFocus();
        QTest::keyClick(f.prompt(), Qt::Key_V, Qt::ControlModifier);
        // The field's plain text makes a no-break space an ordinary one.
        QCOMPARE(f.state.draft.size(), blob.size());
        QCOMPARE(f.prompt()->document()->toRawText(), blob);
        // Qt looks for a word boundary across the whole rest of such a run,
        // once per line: the field wraps it anywhere instead.
        QCOMPARE(f.prompt()->wordWrapMode(), QTextOption::WrapAnywhere);
        const QTextLayout *layout = f.prompt()->document()->firstBlock().layout();
        QVERIFY(layout);
        QVERIFY2(layout->lineCount() > 1, qPrintable(QString::number(layout->lineCount())));
        QCOMPARE(f.prompt()->visibleLines(), PromptField::kMaxLines);

        // Prose wraps at word boundaries again once the run is gone.
        f.prompt()->selectAll();
        QTest::keyClicks(f.prompt(), QStringLiteral("a few words"));
        QCOMPARE(f.state.draft, QStringLiteral("a few words"));
        QCOMPARE(f.prompt()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    }

    void cardUsesTheInputRoles()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        const ThemePalette &palette = f.theme.store.palette();
        QCOMPARE(f.bar->card()->fillColor(), palette.inputFill);
        QCOMPARE(f.bar->card()->strokeColor(), palette.hairline);
        QCOMPARE(f.bar->card()->cornerRadius(), 14.0);
        QCOMPARE(f.bar->card()->geometry().left(), InputBarView::kShadowSide);
        QCOMPARE(f.bar->height() - f.bar->card()->geometry().bottom() - 1, InputBarView::kBottomMargin);
    }
};

QTEST_MAIN(TestInputBar)
#include "tst_inputbar.moc"
