#pragma once

#include "views/ViewContext.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace qelt {

// The warning row above the chat pane while the gateway runs without an
// OpenRouter key. It shows and hides itself.
class OpenRouterBanner final : public QWidget
{
    Q_OBJECT

public:
    explicit OpenRouterBanner(const ViewContext &context, QWidget *parent = nullptr);

    static bool wanted(const AppState &state);

signals:
    void openPreferencesRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void restyle();

    ViewContext m_context;
    QLabel *m_icon = nullptr;
    QPushButton *m_button = nullptr;
};

} // namespace qelt
