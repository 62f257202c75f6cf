#pragma once

#include "views/ViewContext.h"

#include <QWidget>

class QGridLayout;
class QToolButton;

namespace qelt {

// The row across the top of the main window: the wordmark at the leading
// edge, the metrics strip in the centre and five tool buttons at the
// trailing edge.
class MainToolbar final : public QWidget
{
    Q_OBJECT

public:
    struct Tool
    {
        const char *objectName;
        const char *symbol;
        QString title;
        QString detail;
    };
    // The five buttons, in order.
    static const QList<Tool> &tools();

    explicit MainToolbar(const ViewContext &context, QWidget *parent = nullptr);

    // The centred slot; the metrics strip goes here.
    void setCentreWidget(QWidget *widget);

signals:
    void openPreferencesRequested();

private:
    void repaintIcons();
    void run(int tool);

    ViewContext m_context;
    QList<QToolButton *> m_buttons;
    QGridLayout *m_grid;
};

} // namespace qelt
