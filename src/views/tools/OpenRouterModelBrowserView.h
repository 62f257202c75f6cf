#pragma once

#include "services/wire/RouteCategory.h"
#include "views/ViewContext.h"

#include <QDialog>

#include <functional>
#include <optional>

namespace qelt {

// The model catalog sheet: calls `onSelect` with the confirmed model id and
// closes; Cancel closes without calling it. Its catalog arrives with the
// model screens' own build.
class OpenRouterModelBrowserView final : public QDialog
{
    Q_OBJECT

public:
    OpenRouterModelBrowserView(const ViewContext &context, const QString &title,
                               std::optional<RouteCategory> initialCategory,
                               std::function<void(const QString &modelId)> onSelect, QWidget *parent = nullptr);

    std::optional<RouteCategory> initialCategory() const { return m_initialCategory; }
    // Confirms `modelId` as the user's pick: hands it on and closes.
    void choose(const QString &modelId);

private:
    std::optional<RouteCategory> m_initialCategory;
    std::function<void(const QString &)> m_onSelect;
};

} // namespace qelt
