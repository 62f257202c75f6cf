#pragma once

#include "views/ViewContext.h"

#include <QWidget>

class QTabWidget;

namespace qelt {

// The content of the preferences window: six tabs on the elevated
// background, General first.
class SettingsView final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsView(const ViewContext &context, QWidget *parent = nullptr);

    QTabWidget *tabs() const { return m_tabs; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void tintIcons();

    ThemeStore &m_theme;
    QTabWidget *m_tabs;
};

} // namespace qelt
