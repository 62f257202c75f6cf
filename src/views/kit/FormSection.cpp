#include "views/kit/FormSection.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/AccessibleRole.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kRadius = 8;
constexpr int kRowPadding = spacing::kSmall + 1; // a row a little roomier than a line
constexpr int kLine = spacing::kHairline; // between two rows

} // namespace

// The rounded card. It places its rows itself rather than through a
// QLayout: Qt activates a visible parent's layout each time a child is
// shown, so showing a thousand rows under a layout lays them all out a
// thousand times. Here a change only asks for one pass at the next turn.
class FormSection::Card final : public QWidget
{
public:
    Card(const ThemeStore &theme, QWidget *parent) : QWidget(parent), m_theme(theme)
    {
        connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QList<QWidget *> rows;

    void changed()
    {
        m_heightWidth = -1;
        updateGeometry();
        if (isVisible())
            QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override
    {
        if (width != m_heightWidth) {
            m_heightWidth = width;
            m_height = placeRows(width, false);
        }
        return m_height;
    }

    QSize sizeHint() const override
    {
        int widest = 0;
        for (QWidget *row : rows) {
            if (!row->isHidden())
                widest = qMax(widest, row->sizeHint().width());
        }
        const int width = widest + 2 * kInset;
        return {width, heightForWidth(width)};
    }

    QSize minimumSizeHint() const override
    {
        int widest = 0;
        for (QWidget *row : rows) {
            if (!row->isHidden())
                widest = qMax(widest, row->minimumSizeHint().width());
        }
        return {widest + 2 * kInset, 0};
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest) {
            // A row was shown, hidden or asks for another size.
            m_heightWidth = -1;
            updateGeometry();
            placeRows(width(), true);
            update();
            return true;
        }
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent *) override { placeRows(width(), true); }

    // Rows changed while the card was out of sight asked for no pass.
    void showEvent(QShowEvent *) override
    {
        m_heightWidth = -1;
        updateGeometry();
        placeRows(width(), true);
    }

    void childEvent(QChildEvent *event) override
    {
        // A row deleted by its owner leaves the list; only its address is used.
        if (event->removed()) {
            const QObject *gone = event->child();
            if (rows.removeIf([gone](QWidget *row) { return static_cast<QObject *>(row) == gone; }) > 0)
                changed();
        }
        QWidget::childEvent(event);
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
        // A line in the gap under each visible row but the last.
        const QRect dirty = event->rect();
        int lineY = -1;
        for (QWidget *row : std::as_const(rows)) {
            if (row->isHidden())
                continue;
            if (lineY >= dirty.top() && lineY <= dirty.bottom())
                painter.fillRect(QRect(kInset, lineY, width() - kInset, kLine), palette.hairline);
            lineY = row->geometry().bottom() + 1;
            if (lineY > dirty.bottom())
                break;
        }
    }

private:
    // The height the visible rows take at `width`; with `apply`, puts them there.
    int placeRows(int width, bool apply) const
    {
        const int inner = qMax(0, width - 2 * kInset);
        int y = 0;
        bool first = true;
        for (QWidget *row : rows) {
            if (row->isHidden())
                continue;
            if (!first)
                y += kLine;
            first = false;
            const int height = row->hasHeightForWidth() ? row->heightForWidth(inner) : row->sizeHint().height();
            const int rowHeight = qMax(height, row->minimumSizeHint().height());
            if (apply)
                row->setGeometry(kInset, y, inner, rowHeight);
            y += rowHeight;
        }
        return y;
    }

    const ThemeStore &m_theme;
    mutable int m_heightWidth = -1;
    mutable int m_height = 0;
};

FormSection::FormSection(const ThemeStore &theme, const QString &title, QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title, this)), m_card(new Card(theme, this))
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

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::kSmall);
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
    const bool known = row->parentWidget() == m_card;
    if (known)
        m_card->rows.removeOne(row);
    m_card->rows.insert(qBound(0, index, int(m_card->rows.size())), row);
    if (!known) {
        const bool hidden = row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide);
        row->setParent(m_card);
        if (!hidden)
            row->show();
    }
    m_card->changed();
}

int FormSection::rowCount() const
{
    return int(m_card->rows.size());
}

int FormSection::indexOf(QWidget *row) const
{
    return int(m_card->rows.indexOf(row));
}

} // namespace qelt
