#pragma once

// Every shape of math a reply holds, as a text of any size: the readable-math
// tests check each at two sizes, the benchmark times each at two.
#include <QList>
#include <QString>

#include <algorithm>

namespace qelt::test {

struct MathShape
{
    const char *name;
    QString head;
    QString piece; // repeated to the size asked for
    QString tail;

    QString ofSize(qsizetype size) const
    {
        return head + piece.repeated(std::max<qsizetype>(1, (size - head.size() - tail.size()) / piece.size())) + tail;
    }
};

inline const QList<MathShape> &mathShapes()
{
    static const QList<MathShape> shapes{
        {"brackets", {}, QStringLiteral("so \\[ \\frac{a}{b} \\times 2^{3} \\] and "), {}},
        {"parentheses", {}, QStringLiteral("see \\(\\alpha_{1} + x^2\\) then "), {}},
        {"display dollars", {}, QStringLiteral("$$\n\\sqrt{x} \\leq 3\n$$\nwords "), {}},
        {"inline dollars", {}, QStringLiteral("cost $x^{2} \\cdot y$ and 5^2, "), {}},
        {"spans that open again", {}, QStringLiteral("\\[ \\\\[ \\] "), {}},
        {"aligned rows", {}, QStringLiteral("\\[\\begin{aligned} a &= b \\\\[4pt] c &= \\frac{1}{2} \\end{aligned}\\]\ntext\n"), {}},
        {"openers without closers", {}, QStringLiteral("\\[ a \\( b $$ c $ d\n"), {}},
        {"one span over everything", QStringLiteral("\\["), QStringLiteral(" x \\( y $$ "), QStringLiteral("\\]")},
        {"closers without openers", {}, QStringLiteral("a \\] b \\) c $$ "), {}},
        {"fraction chains", {}, QStringLiteral("$\\frac{\\frac{\\frac{1}{2}}{3}}{4}$ "), {}},
        {"one span of fractions", QStringLiteral("\\["), QStringLiteral("\\frac{1}{2}+"), QStringLiteral("\\]")},
        {"dollars mixed", {}, QStringLiteral("$$ $a$ $$ $ \\(b$ \\) "), {}},
    };
    return shapes;
}

} // namespace qelt::test
