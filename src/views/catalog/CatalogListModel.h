#pragma once

#include "services/wire/CatalogWire.h"

#include <QAbstractListModel>

namespace qelt {

// The catalog entries the model browser lists, one row each. The display
// text is the id; the name (only when it differs) and the price text are
// roles of their own, made when a row is drawn.
class CatalogListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, PriceRole };

    explicit CatalogListModel(QObject *parent = nullptr);

    // Replaces every row (a model reset).
    void setEntries(QList<OpenRouterCatalogModelDTO> entries);
    const QList<OpenRouterCatalogModelDTO> &entries() const { return m_entries; }
    // The row of `id`; -1 when it is not listed.
    int rowOf(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<OpenRouterCatalogModelDTO> m_entries;
};

} // namespace qelt
