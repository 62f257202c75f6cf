#pragma once

#include "views/ViewContext.h"

#include <QWidget>

namespace qelt {

// The preferences window. One exists at a time; opening it again raises it.
class SettingsWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsWindow(const ViewContext &context, QWidget *parent = nullptr);
};

} // namespace qelt
