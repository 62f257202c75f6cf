#pragma once

#include "views/ViewContext.h"

#include <QWidget>

namespace qelt {

class SettingsView;

// The preferences window. One exists at a time; opening it again raises it.
class SettingsWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsWindow(const ViewContext &context, QWidget *parent = nullptr);

    SettingsView *view() const { return m_view; }

private:
    SettingsView *m_view;
};

} // namespace qelt
