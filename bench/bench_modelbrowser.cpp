#include "BenchHarness.h"
#include "ListKeystroke.h"

#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/ViewContext.h"
#include "views/catalog/CatalogListModel.h"
#include "views/catalog/OpenRouterModelBrowserView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <cstdio>

namespace {

constexpr int kEntries = 2000;
constexpr int kRounds = 7;
constexpr double kTargetRatio = 3.0;

// Shaped like OpenRouter's catalog: provider/family-size ids, "Provider:
// Family Size" names (most differ from the id), prices around a tenth of a cent.
QList<qelt::OpenRouterCatalogModelDTO> catalog()
{
    const QStringList providers{"openai", "anthropic", "google", "meta-llama", "mistralai", "qwen", "deepseek",
                                "cohere", "x-ai", "nvidia", "microsoft", "amazon", "nousresearch", "01-ai"};
    const QStringList families{"gpt", "claude", "gemini", "llama", "mistral", "qwen", "deepseek", "command",
                               "grok", "nemotron", "phi", "nova", "hermes", "yi", "coder", "vision"};
    const QStringList sizes{"3b", "7b", "8b", "14b", "32b", "70b", "405b", "mini", "nano", "large", "pro", "flash"};
    QList<qelt::OpenRouterCatalogModelDTO> list;
    for (int i = 0; i < kEntries; ++i) {
        qelt::OpenRouterCatalogModelDTO model;
        const QString provider = providers.at(i % providers.size());
        const QString family = families.at((i / 3) % families.size());
        const QString size = sizes.at((i / 7) % sizes.size());
        model.id = QStringLiteral("%1/%2-%3-v%4").arg(provider, family, size).arg(i);
        model.name = i % 9 == 0 ? model.id : QStringLiteral("%1: %2 %3 (%4)").arg(provider, family, size).arg(i);
        model.promptPer1k = 0.0001 * (i % 40);
        model.completionPer1k = 0.0004 * (i % 40);
        list.append(model);
    }
    return list;
}

// Typing a word and taking letters back; each entry is one keystroke.
QStringList keystrokes(int round)
{
    static const QStringList words{QStringLiteral("llama 70"), QStringLiteral("gemini pro"),
                                   QStringLiteral("claude mini"), QStringLiteral("qwen coder")};
    const QString word = words.at(round % words.size());
    QStringList out;
    for (qsizetype i = 1; i <= word.size(); ++i)
        out.append(word.left(i));
    for (qsizetype i = word.size() - 1; i >= 1; --i)
        out.append(word.left(i));
    return out;
}

bool browserKeystroke()
{
    const QList<qelt::OpenRouterCatalogModelDTO> models = catalog();

    // The project: the sheet on the real state, the catalog already held (so
    // it loads nothing); a reset is a catalog that arrives again.
    qelt::test::ThemeFixture theme;
    qelt::test::AppStateHarness harness;
    qelt::test::FakeFileDialogs dialogs;
    qelt::test::FakeClipboard clipboard;
    auto state = harness.make();
    state->openRouterCatalog = models;
    qelt::OpenRouterModelBrowserView sheet(qelt::ViewContext{*state, theme.store, dialogs, clipboard},
                                           QStringLiteral("Choose OpenRouter model"), std::nullopt, {});
    sheet.show();
    QCoreApplication::processEvents();
    QLineEdit &field = *sheet.searchField();
    QListView &list = *sheet.list();

    // Raw Qt: the ids in a list whose proxy filters id and name on the same
    // text; a reset is the proxy taking its source again.
    QStandardItemModel source;
    for (const auto &model : models) {
        auto *item = new QStandardItem(model.id);
        item->setData(model.id + u'\n' + model.name, Qt::UserRole);
        source.appendRow(item);
    }
    QSortFilterProxyModel proxy;
    proxy.setFilterRole(Qt::UserRole);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setSourceModel(&source);
    QListView raw;
    raw.setModel(&proxy);
    raw.resize(list.size());
    raw.show();
    QCoreApplication::processEvents();

    QImage ourCanvas(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage rawCanvas(raw.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int resets = 0;
    QObject::connect(sheet.listModel(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    int steps = 0;
    std::vector<double> ours;
    std::vector<double> baseline;
    int visibleRows = 0;
    for (int round = 0; round <= kRounds; ++round) {
        for (const QString &query : keystrokes(round)) {
            const auto project = [&] {
                return qelt::bench::listStepMs(
                    [&] {
                        QList<qelt::OpenRouterCatalogModelDTO> again = models;
                        again.detach(); // a new answer, not the list already shown
                        state->openRouterCatalog = std::move(again);
                        field.setText(query);
                    },
                    list, ourCanvas);
            };
            const auto bare = [&] {
                return qelt::bench::listStepMs(
                    [&] {
                        proxy.setSourceModel(nullptr);
                        proxy.setSourceModel(&source);
                        proxy.setFilterFixedString(query.trimmed());
                    },
                    raw, rawCanvas);
            };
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
            ++steps;
            if (round > 0) {
                ours.push_back(a);
                baseline.push_back(b);
            }
        }
        visibleRows = list.indexAt(QPoint(1, list.viewport()->height() - 1)).row() + 1;
    }
    if (sheet.listModel()->rowCount() != proxy.rowCount())
        std::printf("note: the lists disagree after the last keystroke (%d and %d rows)\n",
                    sheet.listModel()->rowCount(), proxy.rowCount());
    std::printf("%-58s %9d rows in sight (%d ids listed at the end), %.1f resets a step\n", "  the sheet's list",
                visibleRows, sheet.listModel()->rowCount(), double(resets) / steps);
    return qelt::bench::reportRatio("catalog browser: model reset + search keystroke, 2,000", "ms",
                                    qelt::bench::median(ours), qelt::bench::median(baseline), kTargetRatio);
}

const qelt::bench::Register browser("catalog/browser-keystroke", browserKeystroke);

} // namespace
