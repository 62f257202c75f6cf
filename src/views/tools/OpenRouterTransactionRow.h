#pragma once

#include "services/wire/LearningStoreWire.h"
#include "views/kit/RoundedCard.h"

class QHBoxLayout;
class QLabel;
class QWidget;

namespace qelt {

class Clipboard;
class ElidedLabel;
class FlyoutIconButton;
class TransactionRowFlags;

// One transaction of the log as a card: time, "OPENROUTER", category, short
// model, tokens, cost, copy and expand; the prompt under it (three lines
// unless expanded); when expanded, the session, cached and id chips. Its
// expanded and copied state lives in the screen's flags, by record id.
class OpenRouterTransactionRow final : public RoundedCard
{
    Q_OBJECT

public:
    OpenRouterTransactionRow(const StoreRecordDTO &entry, const ThemeStore &theme, TransactionRowFlags &flags,
                             Clipboard &clipboard, QWidget *parent = nullptr);

    // "Session: 1a2b3c4d": one identifier chip.
    static QString metaChip(const QString &label, const QString &value);

    const StoreRecordDTO &entry() const { return m_entry; }
    QLabel *timeLabel() const { return m_time; }
    QLabel *categoryLabel() const { return m_category; }   // null without a category
    ElidedLabel *modelLabel() const { return m_model; }
    QLabel *tokensLabel() const { return m_tokens; }       // null without both counts
    QLabel *costLabel() const { return m_cost; }           // null without a cost
    ElidedLabel *promptLabel() const { return m_prompt; }
    FlyoutIconButton *copyButton() const { return m_copy; }
    FlyoutIconButton *expandButton() const { return m_expand; }
    QWidget *chips() const { return m_chips; }
    QStringList chipTexts() const;

    // The time's own width, and the width of the column it stands in: the
    // screen gives every card the widest time, so the texts after it line up.
    int timeWidthHint() const;
    void setTimeColumnWidth(int width);

private:
    void follow(const QString &id);

    StoreRecordDTO m_entry;
    TransactionRowFlags &m_flags;
    QLabel *m_time;
    QLabel *m_category = nullptr;
    ElidedLabel *m_model;
    QLabel *m_tokens = nullptr;
    QLabel *m_cost = nullptr;
    FlyoutIconButton *m_copy;
    FlyoutIconButton *m_expand;
    ElidedLabel *m_prompt;
    QWidget *m_chips;
    QList<ElidedLabel *> m_chipLabels;
};

} // namespace qelt
