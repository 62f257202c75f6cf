#pragma once

#include "foundation/OneShot.h"

#include <optional>
#include <utility>

namespace qelt {

// One open question to the user (the budget or the context-limit alert) that a
// send waits for. Asking again first answers the older question with the
// decline value, so at most one send ever waits.
template<typename Answer>
class PendingQuestion
{
public:
    explicit PendingQuestion(Answer decline) : m_decline(std::move(decline)) {}

    // Opens a new question; co_await the result for the user's answer.
    OneShot<Answer> ask()
    {
        decline();
        m_open.emplace();
        return *m_open;
    }

    // Delivers the answer; false when no question is open.
    bool answer(Answer value)
    {
        if (!m_open)
            return false;
        const auto open = *std::exchange(m_open, std::nullopt);
        return open.set(std::move(value));
    }

    // Answers an open question with the decline value.
    bool decline() { return answer(m_decline); }

    bool isOpen() const { return m_open.has_value(); }

private:
    Answer m_decline;
    std::optional<OneShot<Answer>> m_open;
};

} // namespace qelt
