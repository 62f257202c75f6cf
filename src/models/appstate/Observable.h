#pragma once

#include <utility>

namespace qelt {

// The features of the application state; each announces its own changes.
enum class StateGroup {
    shell,
    sessions,
    budget,
    context,
    draft,
    send,
    health,
    mcp,
    openRouter,
    models,
    analysis,
    judge,
    learning,
    update,
};

// Told after every write of an observable value.
class ChangeAnnouncer
{
public:
    virtual void announce(StateGroup group) = 0;

protected:
    ~ChangeAnnouncer() = default;
};

// A value the screens show: every write is announced to the owner's group
// right after it took effect, so a handler reading it sees the new value.
template<typename T>
class Observable
{
public:
    Observable(ChangeAnnouncer *owner, StateGroup group, T initial = T{})
        : m_owner(owner), m_group(group), m_value(std::move(initial))
    {
    }
    Observable(const Observable &) = delete;
    Observable &operator=(const Observable &) = delete;

    const T &operator()() const { return m_value; }
    const T &get() const { return m_value; }
    const T *operator->() const { return &m_value; }

    Observable &operator=(T value)
    {
        m_value = std::move(value);
        m_owner->announce(m_group);
        return *this;
    }

    // Changes the value in place (an element of a list, say), then announces.
    template<typename Change>
    void mutate(Change &&change)
    {
        std::forward<Change>(change)(m_value);
        m_owner->announce(m_group);
    }

private:
    ChangeAnnouncer *m_owner;
    StateGroup m_group;
    T m_value;
};

} // namespace qelt
