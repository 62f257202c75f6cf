#pragma once

#include <QListView>
#include <QUuid>

#include <optional>

namespace qelt {

class AppState;
class SessionListModel;
class SessionRowDelegate;
class ThemeStore;

// The list of session entries. Its own selection and current index are
// unused: a click on an entry selects that session in the state, a click on
// the hovered entry's trash button deletes it. From the keyboard, the arrows
// move a focus ring, Return or Space selects and Delete deletes.
class SessionListView final : public QListView
{
    Q_OBJECT

public:
    SessionListView(AppState &state, const ThemeStore &theme, QWidget *parent = nullptr);

    SessionListModel &listModel() const { return *m_model; }
    SessionRowDelegate &rowDelegate() const { return *m_delegate; }
    // The item rectangle of `row` in viewport coordinates.
    QRect itemRect(int row) const;
    std::optional<QUuid> hoveredSession() const { return m_hovered; }
    // Marks the state's selected session as selected for assistive
    // technology; the view itself never changes it.
    void mirrorSelection(const std::optional<QUuid> &selected);

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    enum class Target { none, entry, trash };
    struct Hit
    {
        int row = -1;
        Target target = Target::none;
    };
    Hit hitAt(const QPoint &pos) const;
    void setHovered(const std::optional<QUuid> &id);
    void moveKeyboardRow(int row);
    void activate(const QUuid &id, Target target);

    AppState &m_state;
    SessionListModel *m_model;
    SessionRowDelegate *m_delegate;
    std::optional<QUuid> m_hovered;
    std::optional<QUuid> m_keyboard;
    std::optional<QUuid> m_pressed;
    Target m_pressedTarget = Target::none;
};

} // namespace qelt
