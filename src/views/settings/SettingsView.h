#pragma once

#include "models/rules/SessionCacheFile.h"
#include "views/ViewContext.h"
#include "views/kit/ThemeColor.h"

#include <QWidget>

class QTabWidget;

namespace qelt {

// The content of the preferences window: six tabs on the elevated
// background, General first.
class SettingsView final : public QWidget
{
    Q_OBJECT

public:
    // The General tab's budget grid: its label column and each cap column.
    static constexpr int budgetRowLabelWidth = 64;
    static constexpr int budgetCapColumnWidth = 108;

    explicit SettingsView(const ViewContext &context, QWidget *parent = nullptr);

    // The colour of the session cache's size for its health.
    static ThemeColor::Role sessionCacheColor(SessionCacheHealth health);

    QTabWidget *tabs() const { return m_tabs; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void tintIcons();

    ThemeStore &m_theme;
    QTabWidget *m_tabs;
};

} // namespace qelt
