#pragma once

#include <QtGlobal>

#include <map>

namespace qelt {

// Ranges of a text that already belong to something, as a sorted list of
// disjoint intervals: a claim costs a lookup, however long the range (a
// reply may carry a multi-megabyte inline image).
class ClaimedRanges
{
public:
    // Takes [start, start + length) when none of it is taken yet.
    bool claim(qsizetype start, qsizetype length);
    // Gives back a range taken earlier by exactly this claim.
    void release(qsizetype start, qsizetype length);
    bool isEmpty() const { return m_ends.empty(); }

private:
    std::map<qsizetype, qsizetype> m_ends; // start -> end (exclusive)
};

} // namespace qelt
