#pragma once

#include "views/ViewContext.h"

#include <QWidget>

namespace qelt {

// A tool screen that is not built yet: its title and the close button every
// tool screen carries.
class ToolScreenPlaceholder : public QWidget
{
    Q_OBJECT

public:
    ToolScreenPlaceholder(const ViewContext &context, const QString &title, QWidget *parent);
};

// Two of the tool flyout's screens; About and Learning have their own files.
class ModelPopularityView final : public ToolScreenPlaceholder
{
    Q_OBJECT
public:
    explicit ModelPopularityView(const ViewContext &context, QWidget *parent = nullptr);
};

class LogAnalysisView final : public ToolScreenPlaceholder
{
    Q_OBJECT
public:
    explicit LogAnalysisView(const ViewContext &context, QWidget *parent = nullptr);
};

} // namespace qelt
