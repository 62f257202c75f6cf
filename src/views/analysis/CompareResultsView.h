#pragma once

#include "services/wire/JudgeWire.h"
#include "views/ViewContext.h"
#include "views/kit/KeyedWidgetList.h"

#include <QList>
#include <QWidget>

class QHBoxLayout;

namespace qelt {

class CompareCard;
class ElidedLabel;

// The Judge results, side by side: the banner, then one card per answer.
class CompareResultsView final : public QWidget
{
    Q_OBJECT

public:
    // Cards side by side at most, each still wide enough to read at 1024 px
    // (a Judge run asks three models); a longer list says how many more came.
    static constexpr int kMaxCards = 4;

    CompareResultsView(const ViewContext &context, const QList<CompareResultDTO> &results, QWidget *parent = nullptr);

    // Cards of ids still listed stay the same widgets and are updated.
    void setResults(const QList<CompareResultDTO> &results);
    qsizetype resultCount() const { return m_results.size(); }

    ElidedLabel *banner() const { return m_banner; }
    // "N more answers came…", hidden while every answer has its card.
    ElidedLabel *moreLine() const { return m_more; }
    // The cards in the results' order.
    const QList<CompareCard *> &cards() const { return m_cards.rows(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    ViewContext m_context;
    QList<CompareResultDTO> m_results;
    ElidedLabel *m_banner;
    ElidedLabel *m_more;
    QHBoxLayout *m_row;
    KeyedWidgetList<QString, CompareCard> m_cards;
};

} // namespace qelt
