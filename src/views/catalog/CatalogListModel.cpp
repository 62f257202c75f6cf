#include "views/catalog/CatalogListModel.h"

#include "models/rules/ModelPriceText.h"

namespace qelt {

CatalogListModel::CatalogListModel(QObject *parent) : QAbstractListModel(parent) {}

void CatalogListModel::setEntries(QList<OpenRouterCatalogModelDTO> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int CatalogListModel::rowOf(const QString &id) const
{
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        if (m_entries.at(row).id == id)
            return int(row);
    }
    return -1;
}

int CatalogListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant CatalogListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const OpenRouterCatalogModelDTO &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case IdRole:
        return entry.id;
    case NameRole:
        return entry.name == entry.id ? QString() : entry.name;
    case PriceRole:
        return display::pricePer1kText(entry.promptPer1k, entry.completionPer1k);
    case Qt::AccessibleDescriptionRole: {
        const QString price = display::pricePer1kText(entry.promptPer1k, entry.completionPer1k);
        return entry.name == entry.id ? price : entry.name + QStringLiteral(", ") + price;
    }
    default:
        return {};
    }
}

} // namespace qelt
