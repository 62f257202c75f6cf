#pragma once

#include "services/wire/PreviewWire.h"
#include "views/ViewContext.h"
#include "views/kit/RoundedCard.h"

class QPushButton;

namespace qelt {

class ElidedLabel;

// One rewritten prompt in the intelligence panel: its rationale, its text
// (three lines at most) and Edit and Submit, which act on the state.
class PromptAlternativeCard final : public RoundedCard
{
    Q_OBJECT

public:
    static constexpr int kTextLines = 3;

    explicit PromptAlternativeCard(const ViewContext &context, QWidget *parent = nullptr);

    // Shows `alternative`; a reused judgement greys the card and disables
    // its buttons.
    void setAlternative(const PromptAlternative &alternative, bool reused);
    QString alternativeID() const { return m_id; }
    QString alternativeText() const { return m_text; }

    ElidedLabel *rationaleLabel() const { return m_rationale; }
    ElidedLabel *textLabel() const { return m_textLabel; }
    QPushButton *editButton() const { return m_edit; }
    QPushButton *submitButton() const { return m_submit; }

private:
    void edit();
    void submit();

    AppState &m_state;
    const ThemeStore &m_theme;
    QString m_id;
    QString m_text;
    bool m_reused = false;
    ElidedLabel *m_rationale;
    ElidedLabel *m_textLabel;
    QPushButton *m_edit;
    QPushButton *m_submit;
};

} // namespace qelt
