#include "BenchHarness.h"
#include "ListKeystroke.h"

#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/ViewContext.h"
#include "views/sidebar/SessionListView.h"
#include "views/sidebar/SessionSearchField.h"
#include "views/sidebar/SidebarView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr int kSessions = 1000;
constexpr int kMessages = 50;
constexpr int kRounds = 5;
constexpr double kTargetRatio = 1.5; // p95 against the bare list's
const QSize kListSize(260, 640);

// About 100 characters a message from a fixed vocabulary; a few rarer words
// planted in some sessions so the typed words narrow the list step by step.
QList<qelt::ChatSession> sessions()
{
    static const QStringList words{
        QStringLiteral("the"),      QStringLiteral("model"),    QStringLiteral("answer"),  QStringLiteral("route"),
        QStringLiteral("prompt"),   QStringLiteral("token"),    QStringLiteral("gateway"), QStringLiteral("session"),
        QStringLiteral("cost"),     QStringLiteral("context"),  QStringLiteral("window"),  QStringLiteral("a"),
        QStringLiteral("of"),       QStringLiteral("and"),      QStringLiteral("to"),      QStringLiteral("with"),
        QStringLiteral("function"), QStringLiteral("python"),   QStringLiteral("query"),   QStringLiteral("table"),
        QStringLiteral("index"),    QStringLiteral("cache"),    QStringLiteral("file"),    QStringLiteral("error"),
        QStringLiteral("rollback"), QStringLiteral("database"), QStringLiteral("server"),  QStringLiteral("latency")};
    std::mt19937 random(28);
    QList<qelt::ChatSession> list;
    for (int s = 0; s < kSessions; ++s) {
        qelt::ChatSession session = qelt::ChatSession::fresh();
        session.title = QStringLiteral("Session %1 about %2").arg(s).arg(words.at(random() % words.size()));
        for (int m = 0; m < kMessages; ++m) {
            qelt::ChatMessage message;
            message.role = m % 2 == 0 ? qelt::ChatMessage::Role::user : qelt::ChatMessage::Role::assistant;
            QString text;
            while (text.size() < 78)
                text += words.at(random() % words.size()) + u' ';
            if (random() % 40 == 0)
                text += QStringLiteral("kubernetes deployment ");
            if (message.role == qelt::ChatMessage::Role::assistant)
                text += QStringLiteral("\n\n[ gpt-4o · tokens used 120 / 80: cost = $0.0011 ]");
            message.content = text;
            session.messages.append(message);
        }
        list.append(session);
    }
    return list;
}

// Typing two words, taking letters back and clearing the field: each entry
// is one keystroke. Every round types other words, so no round finds the
// searches of the one before it.
QStringList keystrokes(int round)
{
    static const QStringList phrases{QStringLiteral("kubernetes deploy"), QStringLiteral("rollback latency"),
                                     QStringLiteral("python error"),      QStringLiteral("database cache"),
                                     QStringLiteral("gateway window"),    QStringLiteral("function table")};
    const QString typed = phrases.at(round % phrases.size());
    QStringList out;
    for (qsizetype i = 1; i <= typed.size(); ++i)
        out.append(typed.left(i));
    for (qsizetype i = typed.size() - 1; i >= typed.size() - 6; --i)
        out.append(typed.left(i));
    out.append(QString());
    return out;
}

bool searchKeystroke()
{
    const QList<qelt::ChatSession> data = sessions();
    qint64 characters = 0;
    for (const auto &session : data) {
        for (const auto &message : session.messages)
            characters += message.content.size();
    }

    // The project: the sidebar on the real state.
    qelt::test::ThemeFixture theme;
    qelt::test::AppStateHarness harness;
    qelt::test::FakeFileDialogs dialogs;
    qelt::test::FakeClipboard clipboard;
    auto state = harness.make();
    state->sessions = data;
    state->selectedSessionID = data.first().id;
    qelt::SidebarView sidebar(qelt::ViewContext{*state, theme.store, dialogs, clipboard});
    sidebar.resize(kListSize.width(), kListSize.height() + 120);
    sidebar.show();
    QCoreApplication::processEvents();
    QLineEdit &field = *sidebar.searchField()->lineEdit();
    qelt::SessionListView &list = *sidebar.list();

    // Raw Qt: titles in a list whose proxy filters on the same text (title
    // and messages without their cost footers), case-insensitively.
    QStandardItemModel source;
    for (const auto &session : data) {
        QString content = session.title;
        for (const auto &message : session.messages)
            content += u'\n' + qelt::ChatMessage::stripActualCostFooter(message.content);
        auto *item = new QStandardItem(session.title);
        item->setData(content, Qt::UserRole);
        source.appendRow(item);
    }
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.setFilterRole(Qt::UserRole);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QListView raw;
    raw.setModel(&proxy);
    raw.resize(list.size());
    raw.show();
    QCoreApplication::processEvents();

    QImage ourCanvas(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage rawCanvas(raw.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ours;
    std::vector<double> baseline;
    for (int round = 0; round <= kRounds; ++round) {
        for (const QString &query : keystrokes(round)) {
            const auto project = [&] { return qelt::bench::listStepMs([&] { field.setText(query); }, list, ourCanvas); };
            const auto bare = [&] { return qelt::bench::listStepMs([&] { proxy.setFilterFixedString(query.trimmed()); }, raw, rawCanvas); };
            // Alternate which side goes first; the first round warms up.
            double a = 0;
            double b = 0;
            if (round % 2 == 0) {
                a = project();
                b = bare();
            } else {
                b = bare();
                a = project();
            }
            if (round > 0) {
                ours.push_back(a);
                baseline.push_back(b);
            }
        }
    }
    if (list.model()->rowCount() != proxy.rowCount())
        std::printf("note: the lists disagree after the last keystroke (%d and %d rows)\n", list.model()->rowCount(),
                    proxy.rowCount());

    const double oursP95 = qelt::bench::percentile95(ours);
    const double rawP95 = qelt::bench::percentile95(baseline);
    char name[96];
    std::snprintf(name, sizeof name, "sidebar search keystroke, %d sessions x %d messages (%.1f MB), p95", kSessions,
                  kMessages, double(characters) / 1e6);
    const bool met = qelt::bench::reportRatio(name, "ms", oursP95, rawP95, kTargetRatio);
    std::printf("%-58s %9.2f ms   baseline %9.2f ms\n", "  median", qelt::bench::median(ours),
                qelt::bench::median(baseline));
    return met;
}

const qelt::bench::Register sidebar("sidebar/search-keystroke", searchKeystroke);

} // namespace
