#include "BenchHarness.h"
#include "ListKeystroke.h"

#include "models/appstate/AppState.h"
#include "services/MCPKeychainStore.h"
#include "support/AppStateHarness.h"
#include "support/AwaitResult.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/ViewContext.h"
#include "views/settings/mcp/MCPServerRow.h"
#include "views/settings/mcp/MCPSettingsTab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

constexpr int kCharacters = 40;
constexpr int kRounds = 6; // the first warms up
constexpr double kTargetRatio = 3.0;     // p95 against the bare field's
constexpr double kLongestTargetMs = 16;  // no keystroke holds the UI thread longer
constexpr double kKeyringTargetMs = 2000; // the final text in the keyring after the last keystroke
const QSize kFormSize(720, 640);

// One keystroke as the person meets it: the key event, its handlers and the
// paint it queues.
double keystrokeMs(QWidget *field, QChar character)
{
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
    QCoreApplication::sendEvent(field, &release);
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The key of `id` in the keyring now, read by a store of its own.
QString keyringHolds(const QUuid &id)
{
    qelt::MCPKeychainStore reader;
    const auto keys = qelt::test::await(reader.load({id}));
    return keys ? keys->value(qelt::MCPKeychainStore::idText(id)) : QString();
}

bool keyFieldKeystroke()
{
    qelt::test::ThemeFixture theme;
    qelt::test::AppStateHarness harness;
    harness.keyWriteDelay = std::chrono::milliseconds(500); // as the program gathers key edits
    qelt::test::FakeFileDialogs dialogs;
    qelt::test::FakeClipboard clipboard;
    QList<qelt::MCPServerConfig> servers;
    for (int round = 0; round < kRounds; ++round) {
        qelt::MCPServerConfig server;
        server.name = QStringLiteral("bench-%1").arg(round);
        server.url = QStringLiteral("https://mcp.example.test/%1").arg(round);
        server.enabled = true;
        servers.append(server);
    }
    (void)harness.settings().setData(QStringLiteral("qelt.mcpServers"), qelt::MCPServerConfig::listToJson(servers));
    qelt::Collaborators collaborators = harness.collaborators();
    collaborators.keyStore = std::make_unique<qelt::MCPKeychainStore>(); // the test bus's keyring
    auto state = std::make_unique<qelt::AppState>(std::move(collaborators));
    QSignalSpy started(state.get(), &qelt::AppState::bootstrapFinished);
    if (!state->isBootstrapped() && !started.wait(20000)) {
        std::printf("mcp/key-keystroke: the state did not start\n");
        return false;
    }
    state->mcpEnabled = true;
    qelt::MCPSettingsTab tab(qelt::ViewContext{*state, theme.store, dialogs, clipboard});
    tab.resize(kFormSize);
    tab.show();

    // Raw Qt: a field in a scrolling form of the same size; its edits go nowhere.
    QScrollArea bare;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    for (int i = 0; i < 8; ++i)
        column->addWidget(new QLineEdit);
    auto *bareField = new QLineEdit;
    bareField->setEchoMode(QLineEdit::Password);
    column->addWidget(bareField);
    column->addStretch(1);
    bare.setWidget(content);
    bare.setWidgetResizable(true);
    bare.resize(kFormSize);
    bare.show();
    QCoreApplication::processEvents();

    const QString typed = QStringLiteral("k3y-0123456789abcdefghijklmnopqrstuvwxyz").left(kCharacters);
    std::vector<double> ours;
    std::vector<double> baseline;
    double longest = 0;
    double keyringLatest = 0;
    bool keyringMet = true;
    for (int round = 0; round < kRounds; ++round) {
        qelt::MCPServerRow *row = tab.row(servers.at(round).id);
        if (!row) {
            std::printf("mcp/key-keystroke: no row for the server\n");
            return false;
        }
        QLineEdit *field = row->keyField();
        tab.ensureWidgetVisible(field);
        field->setFocus();
        bareField->clear();
        for (int i = 0; i < kCharacters; ++i) {
            double a = 0;
            double b = 0;
            if (i % 2 == 0) {
                a = keystrokeMs(field, typed.at(i));
                b = keystrokeMs(bareField, typed.at(i));
            } else {
                b = keystrokeMs(bareField, typed.at(i));
                a = keystrokeMs(field, typed.at(i));
            }
            if (round > 0) {
                ours.push_back(a);
                baseline.push_back(b);
                longest = std::max(longest, a);
            }
        }
        QElapsedTimer sinceLast;
        sinceLast.start();
        while (keyringHolds(servers.at(round).id) != typed && sinceLast.elapsed() < 5000) {
            QEventLoop pause;
            QTimer::singleShot(20, &pause, &QEventLoop::quit);
            pause.exec();
        }
        const double reached = double(sinceLast.nsecsElapsed()) / 1e6;
        if (round > 0) {
            keyringLatest = std::max(keyringLatest, reached);
            keyringMet = keyringMet && keyringHolds(servers.at(round).id) == typed;
        }
    }
    // Leave the keyring of the bus as it was.
    for (const auto &server : servers)
        state->setMCPServerAPIKey(server.id, QString());
    QElapsedTimer clearing;
    clearing.start();
    while (state->hasPendingKeyWrites() && clearing.elapsed() < 5000) {
        QEventLoop pause;
        QTimer::singleShot(20, &pause, &QEventLoop::quit);
        pause.exec();
    }

    char name[96];
    std::snprintf(name, sizeof name, "MCP key field, %d keystrokes into the real keyring, p95", kCharacters);
    bool met = qelt::bench::reportRatio(name, "ms", qelt::bench::percentile95(ours),
                                        qelt::bench::percentile95(baseline), kTargetRatio);
    std::printf("%-58s %9.2f ms   baseline %9.2f ms\n", "  median", qelt::bench::median(ours),
                qelt::bench::median(baseline));
    met = qelt::bench::report("  longest keystroke", longest, kLongestTargetMs) && met;
    if (!keyringMet)
        std::printf("  the keyring did not hold the typed key\n");
    met = qelt::bench::report("  final key in the keyring after the last keystroke", keyringLatest, kKeyringTargetMs)
        && keyringMet && met;
    return met;
}

// On demand: it needs an unlocked keyring on the session bus.
const qelt::bench::Register mcpKey("mcp/key-keystroke", keyFieldKeystroke, qelt::bench::Register::onDemand);

} // namespace
