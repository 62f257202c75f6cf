#include "views/tools/OpenRouterModelBrowserView.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace qelt {

OpenRouterModelBrowserView::OpenRouterModelBrowserView(const ViewContext &, const QString &title,
                                                       std::optional<RouteCategory> initialCategory,
                                                       std::function<void(const QString &)> onSelect,
                                                       QWidget *parent)
    : QDialog(parent), m_initialCategory(initialCategory), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("modelBrowser"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    auto *heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addStretch();
    layout->addWidget(buttons);
    resize(720, 520);
}

void OpenRouterModelBrowserView::choose(const QString &modelId)
{
    if (m_onSelect)
        m_onSelect(modelId);
    accept();
}

} // namespace qelt
