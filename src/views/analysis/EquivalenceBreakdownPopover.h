#pragma once

#include "models/rules/EquivalenceScore.h"
#include "views/kit/Popover.h"

#include <array>

namespace qelt {

class ElidedLabel;

// One Judge card's score, part by part, under its ES badge.
class EquivalenceBreakdownPopover final : public Popover
{
    Q_OBJECT

public:
    static constexpr int kWidth = 280;

    EquivalenceBreakdownPopover(const ThemeStore &theme, QWidget *parent = nullptr);
    void setBreakdown(const EquivalenceBreakdown &breakdown, bool isBest);

    ElidedLabel *highest() const { return m_highest; }
    ElidedLabel *total() const { return m_total; }
    // The six rows' labels and values, in the breakdown's order.
    ElidedLabel *partLabel(int index) const { return m_partLabels.at(index); }
    ElidedLabel *partValue(int index) const { return m_partValues.at(index); }

private:
    ElidedLabel *m_highest;
    ElidedLabel *m_total;
    std::array<ElidedLabel *, 6> m_partLabels{};
    std::array<ElidedLabel *, 6> m_partValues{};
};

} // namespace qelt
