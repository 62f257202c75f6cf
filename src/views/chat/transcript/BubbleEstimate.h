#pragma once

#include "models/ChatMessage.h"
#include "models/appstate/StateTypes.h"

#include <array>
#include <functional>
#include <list>
#include <vector>

namespace qelt {

// The height a bubble will have, reckoned from its text without building
// it: the fixed parts come from a few real bubbles measured once, the text
// from font metrics at the width.
class BubbleEstimate
{
public:
    struct Metrics
    {
        int lineHeight = 0;      // one more wrapped line of body text
        int userBase = 0;        // a user bubble less its text lines
        int replyBase = 0;       // an assistant bubble with Copy, less its text
        int pendingBase = 0;     // the pending reply (no Copy yet), less its text
        int systemBase = 0;      // a system bubble less its text
        int bare = 0;            // avatar and label only
        int footerOnly = 0;      // a reply that is only its cost line
        int costStep = 0;        // what the cost line adds below the text
        int userTextInset = 0;   // width beside a prompt taken by the reuse button
    };
    // Height of a real bubble showing `message` (pending when `waiting`).
    using Measure = std::function<int(const ChatMessage &message, bool waiting)>;
    static Metrics calibrate(const Measure &measure);

    explicit BubbleEstimate(const Metrics &metrics);

    int height(const ChatMessage &message, bool waiting, GenerationPhase phase, int width) const;

private:
    // A reply's rows as their advances; a blank row is negative.
    using RowAdvances = std::vector<float>;

    qreal advance(QStringView line) const;
    int wrappedLines(const QString &line, int width, bool breaksAnywhere) const;
    const RowAdvances &replyRows(const QString &shown, bool waiting) const;

    Metrics m_metrics;
    // A long reply's rows, read once for the widths it is estimated at.
    struct CachedRows
    {
        size_t hash = 0;
        qsizetype size = -1;
        bool waiting = false;
        RowAdvances rows;
    };
    mutable std::list<CachedRows> m_longReplies; // most recent first
    mutable RowAdvances m_shortReply;
    std::array<qreal, 128> m_ascii{};
    qreal m_otherAdvance = 0;
};

} // namespace qelt
