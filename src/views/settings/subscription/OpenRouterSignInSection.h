#pragma once

#include "views/ViewContext.h"
#include "views/kit/FormSection.h"

#include <optional>

class QLabel;
class QPushButton;

namespace qelt {

class BusySpinner;

// "Sign in with OpenRouter": the browser sign-in and, while it runs, the
// way to call it off.
class OpenRouterSignInSection final : public FormSection
{
    Q_OBJECT

public:
    OpenRouterSignInSection(const ViewContext &context, QWidget *parent = nullptr);

    void sync();

private:
    void paintIcon();

    ViewContext m_context;
    QPushButton *m_signIn;
    BusySpinner *m_spinner;
    QLabel *m_waiting;
    QPushButton *m_cancel;
    std::optional<bool> m_running; // what the button shows
};

} // namespace qelt
