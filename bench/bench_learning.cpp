#include "BenchHarness.h"

#include "models/appstate/AppState.h"
#include "support/gui/PaneFixture.h"
#include "views/kit/SegmentedControl.h"
#include "views/learning/LearningView.h"
#include "views/learning/StoredRecordsSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

constexpr int kRecords = 1000;
constexpr int kClassifications = 200;
constexpr int kPopulateRounds = 5;
constexpr int kSwitchRounds = 20;
constexpr double kTargetRatio = 2.0;
const QSize kFlyout(560, 860);

const QStringList &kinds()
{
    static const QStringList list{QStringLiteral("judgement"), QStringLiteral("chat_transaction"),
                                  QStringLiteral("analysis_cache"), QStringLiteral("preference")};
    return list;
}

QList<qelt::StoreRecordDTO> records(int round)
{
    QList<qelt::StoreRecordDTO> out;
    for (int i = 0; i < kRecords; ++i) {
        qelt::StoreRecordDTO r;
        r.id = QStringLiteral("rec-%1-%2").arg(round).arg(i);
        r.kind = kinds()[i % kinds().size()];
        r.promptSnippet = QStringLiteral("Review this login handler for injection, round %1 record %2").arg(round).arg(i);
        r.model = QStringLiteral("anthropic/claude-sonnet-4");
        r.category = QStringLiteral("security");
        r.costUsd = 0.001 * (i % 7);
        r.createdAt = QStringLiteral("2025-05-04T09:12:41+00:00");
        out.append(r);
    }
    return out;
}

QList<qelt::ClassificationRecordDTO> classifications(int round)
{
    QList<qelt::ClassificationRecordDTO> out;
    for (int i = 0; i < kClassifications; ++i) {
        qelt::ClassificationRecordDTO c;
        c.id = QStringLiteral("cls-%1-%2").arg(round).arg(i);
        c.prompt = QStringLiteral("Summarise this RFC in five bullet points, number %1").arg(i);
        c.promptSnippet = c.prompt.left(40);
        c.category = QStringLiteral("general");
        c.model = QStringLiteral("google/gemini-2.5-flash");
        if (i % 2 == 0)
            c.accuracy = 0.8;
        out.append(c);
    }
    return out;
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The layouts the change asked for, then a paint of what is in sight.
void settle(QScrollArea &scroll, QImage &canvas)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    scroll.viewport()->render(&canvas);
}

// Raw Qt: the same rows of plain widgets in a scrolling column.
struct Bare
{
    QScrollArea scroll;
    QWidget *content = nullptr;
    QList<QWidget *> recordRows;
    QList<QString> recordKinds;

    Bare()
    {
        scroll.setWidgetResizable(true);
        scroll.resize(kFlyout);
        scroll.show();
    }

    void populate(const QList<qelt::StoreRecordDTO> &records, const QList<qelt::ClassificationRecordDTO> &items)
    {
        content = new QWidget;
        auto *column = new QVBoxLayout(content);
        recordRows.clear();
        recordKinds.clear();
        for (const auto &record : records) {
            auto *row = new QWidget;
            auto *texts = new QVBoxLayout;
            texts->addWidget(new QLabel(record.kind));
            auto *snippet = new QLabel(record.promptSnippet);
            snippet->setWordWrap(true);
            texts->addWidget(snippet);
            texts->addWidget(new QLabel(*record.model));
            auto *line = new QHBoxLayout(row);
            line->addLayout(texts, 1);
            line->addWidget(new QPushButton(QStringLiteral("Remove")));
            column->addWidget(row);
            row->setVisible(keepsActivity(record.kind));
            recordRows.append(row);
            recordKinds.append(record.kind);
        }
        for (const auto &item : items) {
            auto *row = new QWidget;
            auto *lines = new QVBoxLayout(row);
            lines->addWidget(new QLabel(item.promptSnippet));
            lines->addWidget(new QLabel(item.model));
            auto *combo = new QComboBox;
            for (int i = 0; i < 8; ++i)
                combo->addItem(QStringLiteral("Category %1").arg(i));
            lines->addWidget(combo);
            lines->addWidget(new QCheckBox(QStringLiteral("Accuracy set")));
            auto *slider = new QSlider(Qt::Horizontal);
            slider->setRange(0, 20);
            lines->addWidget(slider);
            auto *buttons = new QHBoxLayout;
            buttons->addWidget(new QPushButton(QStringLiteral("Save")));
            buttons->addWidget(new QPushButton(QStringLiteral("Remove")));
            lines->addLayout(buttons);
            column->addWidget(row);
        }
        delete scroll.takeWidget();
        scroll.setWidget(content);
    }

    static bool keepsActivity(const QString &kind)
    {
        return kind == u"judgement" || kind == u"chat_transaction";
    }

    void filter(int which) // 0 activity, 1 all, 2 analysis
    {
        for (int i = 0; i < recordRows.size(); ++i) {
            const QString &kind = recordKinds[i];
            recordRows[i]->setVisible(which == 1 || (which == 0 ? keepsActivity(kind) : kind == u"analysis_cache"));
        }
    }
};

struct Project
{
    qelt::test::PaneFixture pane;
    std::unique_ptr<qelt::LearningView> view;

    Project()
    {
        view = std::make_unique<qelt::LearningView>(pane.context);
        view->resize(kFlyout);
        view->show();
        // The load on show fails against the harness's gateway; let it end.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    void clear()
    {
        pane.state.storeRecords = {};
        pane.state.classifications = {};
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void populate(const QList<qelt::StoreRecordDTO> &records, const QList<qelt::ClassificationRecordDTO> &items)
    {
        pane.state.storeRecords = records;
        pane.state.classifications = items;
        // The screen follows once per event-loop turn, on refreshed().
        QCoreApplication::processEvents();
    }
};

bool learningScreen()
{
    Project project;
    Bare bare;
    QImage ourCanvas(project.view->scrollArea()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage bareCanvas(bare.scroll.viewport()->size(), QImage::Format_ARGB32_Premultiplied);

    std::vector<double> oursPopulate;
    std::vector<double> barePopulate;
    for (int round = 0; round <= kPopulateRounds; ++round) {
        const auto recordList = records(round);
        const auto itemList = classifications(round);
        project.clear();
        const auto measureOurs = [&] {
            QElapsedTimer timer;
            timer.start();
            project.populate(recordList, itemList);
            settle(*project.view->scrollArea(), ourCanvas);
            return elapsedMs(timer);
        };
        const auto measureBare = [&] {
            QElapsedTimer timer;
            timer.start();
            bare.populate(recordList, itemList);
            settle(bare.scroll, bareCanvas);
            return elapsedMs(timer);
        };
        double a = 0;
        double b = 0;
        if (round % 2 == 0) {
            a = measureOurs();
            b = measureBare();
        } else {
            b = measureBare();
            a = measureOurs();
        }
        if (round > 0) { // the first warms up
            oursPopulate.push_back(a);
            barePopulate.push_back(b);
        }
    }

    qelt::SegmentedControl *control = project.view->recordsSection()->filterControl();
    const int filters[] = {4, 3, 0}; // All, Analysis, Activity
    std::vector<double> oursSwitch;
    std::vector<double> bareSwitch;
    for (int round = 0; round < kSwitchRounds; ++round) {
        const int step = round % 3;
        const auto measureOurs = [&] {
            QElapsedTimer timer;
            timer.start();
            control->setCurrentIndex(filters[step]);
            settle(*project.view->scrollArea(), ourCanvas);
            return elapsedMs(timer);
        };
        const auto measureBare = [&] {
            QElapsedTimer timer;
            timer.start();
            bare.filter(filters[step] == 4 ? 1 : filters[step] == 3 ? 2 : 0);
            settle(bare.scroll, bareCanvas);
            return elapsedMs(timer);
        };
        double a = 0;
        double b = 0;
        if (round % 2 == 0) {
            a = measureOurs();
            b = measureBare();
        } else {
            b = measureBare();
            a = measureOurs();
        }
        if (round > 2) {
            oursSwitch.push_back(a);
            bareSwitch.push_back(b);
        }
        QCoreApplication::processEvents();
    }

    const bool populated = qelt::bench::reportRatio("learning screen: 1,000 records and 200 classifications", "ms",
                                                    qelt::bench::median(oursPopulate),
                                                    qelt::bench::median(barePopulate), kTargetRatio);
    const bool switched = qelt::bench::reportRatio("learning screen: record filter switch", "ms",
                                                   qelt::bench::median(oursSwitch), qelt::bench::median(bareSwitch),
                                                   kTargetRatio);
    return populated && switched;
}

const qelt::bench::Register learning("learning", learningScreen);

} // namespace
