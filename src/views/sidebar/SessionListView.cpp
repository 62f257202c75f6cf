#include "views/sidebar/SessionListView.h"

#include "models/appstate/AppState.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionRowDelegate.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <utility>

namespace qelt {

SessionListView::SessionListView(AppState &state, const ThemeStore &theme, QWidget *parent)
    : QListView(parent), m_state(state), m_model(new SessionListModel(this)),
      m_delegate(new SessionRowDelegate(state, theme, this))
{
    setObjectName(QStringLiteral("sidebar.sessions"));
    setAccessibleName(QStringLiteral("Sessions"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    // The sidebar's fill shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { setHovered(std::nullopt); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (m_hovered && m_model->rowOf(*m_hovered) < 0)
            setHovered(std::nullopt);
    });
    // A row whose facts changed its height: the rows below it move.
    connect(m_model, &SessionListModel::rowHeightsChanged, this, [this] { scheduleDelayedItemsLayout(); });
}

void SessionListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // Repaints the changed rows. QListView would also lay out every row
    // again; the model says when a height changed (rowHeightsChanged).
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void SessionListView::mirrorSelection(const std::optional<QUuid> &selected)
{
    const int row = selected ? m_model->rowOf(*selected) : -1;
    if (row < 0)
        selectionModel()->clearSelection();
    else
        selectionModel()->select(m_model->index(row), QItemSelectionModel::ClearAndSelect);
}

QRect SessionListView::itemRect(int row) const
{
    return visualRect(m_model->index(row));
}

SessionListView::Hit SessionListView::hitAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return {};
    const auto g = m_delegate->geometry(*m_model, index.row(), visualRect(index));
    if (!g.entry.contains(pos))
        return {};
    const bool onTrash = m_hovered == m_model->session(index.row()).id && g.trash.contains(pos);
    return {index.row(), onTrash ? Target::trash : Target::entry};
}

void SessionListView::setHovered(const std::optional<QUuid> &id)
{
    if (id == m_hovered)
        return;
    m_hovered = id;
    m_delegate->setHovered(id);
    viewport()->update();
}

void SessionListView::mouseMoveEvent(QMouseEvent *event)
{
    const int row = hitAt(event->position().toPoint()).row;
    setHovered(row < 0 ? std::nullopt : std::optional(m_model->session(row).id));
}

void SessionListView::leaveEvent(QEvent *event)
{
    setHovered(std::nullopt);
    QListView::leaveEvent(event);
}

void SessionListView::mousePressEvent(QMouseEvent *event)
{
    m_pressed.reset();
    m_pressedTarget = Target::none;
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    // A press where the pointer had not moved yet still counts as hovering.
    if (const int row = hitAt(pos).row; row >= 0)
        setHovered(m_model->session(row).id);
    const Hit hit = hitAt(pos);
    if (hit.row < 0)
        return;
    m_pressed = m_model->session(hit.row).id;
    m_pressedTarget = hit.target;
}

void SessionListView::mouseReleaseEvent(QMouseEvent *event)
{
    const auto pressed = std::exchange(m_pressed, std::nullopt);
    const Target pressedTarget = std::exchange(m_pressedTarget, Target::none);
    if (event->button() != Qt::LeftButton || !pressed)
        return;
    const Hit hit = hitAt(event->position().toPoint());
    if (hit.row < 0 || m_model->session(hit.row).id != *pressed || hit.target != pressedTarget)
        return;
    activate(*pressed, hit.target);
}

void SessionListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second click of a double click selects like any click, but never
    // deletes: by then the next session has moved under the pointer.
    mousePressEvent(event);
    if (m_pressedTarget == Target::trash) {
        m_pressed.reset();
        m_pressedTarget = Target::none;
    }
}

void SessionListView::activate(const QUuid &id, Target target)
{
    if (target == Target::trash)
        m_state.deleteSession(id); // runs on; the row goes when the state drops the session
    else if (m_state.selectedSessionID() != id)
        m_state.selectedSessionID = id;
}

void SessionListView::moveKeyboardRow(int row)
{
    if (m_model->rowCount() == 0) {
        m_keyboard.reset();
    } else {
        row = std::clamp(row, 0, m_model->rowCount() - 1);
        m_keyboard = m_model->session(row).id;
        scrollTo(m_model->index(row));
    }
    m_delegate->setKeyboardRow(m_keyboard);
    viewport()->update();
}

void SessionListView::keyPressEvent(QKeyEvent *event)
{
    const int rows = m_model->rowCount();
    const int current = m_keyboard ? m_model->rowOf(*m_keyboard) : -1;
    switch (event->key()) {
    case Qt::Key_Up: moveKeyboardRow(current < 0 ? 0 : current - 1); return;
    case Qt::Key_Down: moveKeyboardRow(current < 0 ? 0 : current + 1); return;
    case Qt::Key_Home: moveKeyboardRow(0); return;
    case Qt::Key_End: moveKeyboardRow(rows - 1); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (current >= 0)
            activate(*m_keyboard, Target::entry);
        return;
    case Qt::Key_Delete:
        if (current >= 0)
            activate(*m_keyboard, Target::trash);
        return;
    default: event->ignore();
    }
}

void SessionListView::focusInEvent(QFocusEvent *event)
{
    // The ring starts on the selected session when it is listed, else on the first.
    if (!m_keyboard || m_model->rowOf(*m_keyboard) < 0) {
        const auto selected = m_state.selectedSessionID();
        const int row = selected ? m_model->rowOf(*selected) : -1;
        moveKeyboardRow(row < 0 ? 0 : row);
    }
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void SessionListView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

} // namespace qelt
