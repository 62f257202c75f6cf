#pragma once

#include "views/kit/ThemeColor.h"

#include <QAbstractButton>
#include <QFont>
#include <QMargins>

#include <optional>

namespace qelt {

class ThemeStore;

// How a ranking row is drawn; the weekly box and the popularity flyout each
// hand their own.
struct ModelRankingRowStyle
{
    int rankWidth = 36;   // the "#n" column, leading-aligned
    int spacing = 10;     // between rank, texts and price
    int lineSpacing = 2;  // between id and name
    int minimumGap = 8;   // least room before the price
    QMargins padding{10, 7, 10, 7};
    QFont rankFont;  // digits drawn with fixed width
    QFont idFont;
    QFont nameFont;
    QFont priceFont; // digits drawn with fixed width
    ThemeColor rankColor{&ThemePalette::accent};
    ThemeColor idColor{&ThemePalette::text};
    ThemeColor nameColor{&ThemePalette::textMuted};
    ThemeColor priceColor{&ThemePalette::accent};
    ThemeColor selectedFill{&ThemePalette::accent, 0.14};
    bool showPrice = true;
    // Rank, id and price share the id's baseline at the top of the row,
    // rather than being centred on its height.
    bool firstBaseline = false;
    int minimumPriceWidth = 0; // the price right-aligned in at least this
    // Reached with Tab and pressed with Space where the rows are controls of
    // their screen; drawn with an accent outline while focused.
    Qt::FocusPolicy focusPolicy = Qt::NoFocus;

    // Caption fonts: rank semibold, id medium, name and price regular.
    static ModelRankingRowStyle caption();
};

// One entry of a popularity list: "#rank", the id with the name under it when
// it differs, and the price at the trailing edge. A tap emits clicked(); the
// row only shows whether it is the selected one. It takes focus only when
// its style says so.
class ModelRankingRow : public QAbstractButton
{
    Q_OBJECT

public:
    ModelRankingRow(const ThemeStore &theme, const ModelRankingRowStyle &style, QWidget *parent = nullptr);

    // `price` empty or absent shows no price.
    void setEntry(qint64 rank, const QString &id, const QString &name, const std::optional<QString> &price);

    QString modelId() const { return m_id; }
    QString rankText() const { return m_rank; }
    QString nameText() const { return m_name; } // empty when it equals the id
    QString priceText() const { return m_price; }
    // The id and the name as drawn, cut to the row's width.
    QString shownId() const;
    QString shownName() const;

    // Plain text for the tooltip, after the id or the name when they show cut.
    void setHelp(const QString &help);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QColor fillColor() const; // transparent unless selected

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // While the id or the name shows cut, the tooltip and the description
    // hold it whole.
    void showWholeTexts();
    int textWidth() const; // of the id and name column
    int priceColumnWidth() const;
    int firstLineAscent() const;  // first-baseline rows: top to baseline
    int firstLineDescent() const; // and baseline to the first line's bottom

    const ThemeStore &m_theme;
    ModelRankingRowStyle m_style;
    QFont m_rankDigits;
    QFont m_priceDigits;
    QString m_rank;
    QString m_id;
    QString m_name;
    QString m_price;
    bool m_selected = false;
    QString m_help;
};

} // namespace qelt
