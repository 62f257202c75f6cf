#include "views/kit/FormSection.h"

#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/AccessibleRole.h"
#include "views/kit/ElidedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kRadius = 8;
constexpr int kRowPadding = 7;

} // namespace

// The rounded card; it draws the lines between visible rows itself, so a
// row costs no separator widget.
class FormSection::Card final : public QWidget
{
public:
    Card(const ThemeStore &theme, QWidget *parent) : QWidget(parent), m_theme(theme)
    {
        connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
    }
    QVBoxLayout *rows = nullptr;

protected:
    bool event(QEvent *event) override
    {
        // Rows shown, hidden or moved: the lines between them move too.
        if (event->type() == QEvent::LayoutRequest)
            update();
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent *event) override
    {
        const ThemePalette &palette = m_theme.palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette.hairline, 1));
        painter.setBrush(palette.analysisFill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // A line in the 1-px gap under each visible row but the last.
        const QRect dirty = event->rect();
        int lineY = -1;
        for (int i = 0; i < rows->count(); ++i) {
            QWidget *row = rows->itemAt(i)->widget();
            if (!row || row->isHidden())
                continue;
            if (lineY >= 0 && lineY >= dirty.top() && lineY <= dirty.bottom())
                painter.fillRect(QRect(kInset, lineY, width() - kInset, 1), palette.hairline);
            lineY = row->geometry().bottom() + 1;
        }
    }

private:
    const ThemeStore &m_theme;
};

FormSection::FormSection(const ThemeStore &theme, const QString &title, QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title, this)), m_card(new Card(theme, this)), m_rows(new QVBoxLayout(m_card))
{
    setAccessibleRole(this, QAccessible::Grouping);
    setAccessibleName(title);
    m_title->setTextFormat(Qt::PlainText);
    QFont font = QELTTheme::bodyFont();
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    const auto paintTitle = [this, &theme] {
        QPalette palette = m_title->palette();
        palette.setColor(QPalette::WindowText, theme.palette().text);
        m_title->setPalette(palette);
    };
    paintTitle();
    connect(&theme, &ThemeStore::paletteChanged, m_title, paintTitle);

    m_card->rows = m_rows;
    m_rows->setContentsMargins(kInset, 0, kInset, 0);
    m_rows->setSpacing(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(kInset / 2, 0, 0, 0);
    titleRow->addWidget(m_title);
    column->addLayout(titleRow);
    column->addWidget(m_card);
}

QString FormSection::title() const
{
    return m_title->text();
}

QWidget *FormSection::addRow(QWidget *row)
{
    insertRow(rowCount(), row);
    return row;
}

QWidget *FormSection::addRow(const QString &label, QWidget *field)
{
    auto *row = new QWidget;
    row->setAccessibleName(label);
    auto *text = new QLabel(label, row);
    text->setTextFormat(Qt::PlainText);
    text->setFont(QELTTheme::bodyFont());
    text->setBuddy(field);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    line->addWidget(text);
    line->addStretch(1);
    line->addWidget(field);
    return addRow(row);
}

void FormSection::insertRow(int index, QWidget *row)
{
    // A new row skips the search: the first fill of a long list stays linear.
    if (row->parentWidget() == m_card && m_rows->indexOf(row) >= 0)
        m_rows->removeWidget(row);
    m_rows->insertWidget(qBound(0, index, m_rows->count()), row);
    m_card->update();
}

int FormSection::rowCount() const
{
    return m_rows->count();
}

int FormSection::indexOf(QWidget *row) const
{
    return m_rows->indexOf(row);
}

} // namespace qelt
