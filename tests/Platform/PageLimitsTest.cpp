// What a web page may cost, judged from its text before any parser sees it: the scan counts what
// the parser would build, so that pages of ordinary shape pass and pages built to cost do not.
#include <gtest/gtest.h>

#include <functional>

#include "Platform/Web/PageLimits.h"

namespace {

// Builds the long inputs below by joining `times` copies of `piece`, so each case sits exactly on
// a bound of PageLimits or one step past it.
std::string repeat(const std::string& piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

// Each case is judged only on whether pageOverLimits gives a reason and, if it does, whether that
// reason holds the case's word; cases come in pairs on either side of a bound, such as kMaxDepth
// open divs passing and kMaxDepth + 1 failing with a reason that says "nests".
TEST(PageLimitsTest, OrdinaryPagesPassAndCostlyOnesSayWhichBoundTheyPass) {
    using L = pf::PageLimits;
    struct Case {
        const char* name;
        std::string html;
        const char* over;  // a word of the reason; nullptr: within the bounds
    };
    // In "too many elements" each <i>x</i> brings both an element and a word, so kMaxElements of
    // them count twice that and pass the bound.
    const std::vector<Case> cases = {
        {"a help page", "<html><head><title>Pen</title><style>p { color: red }</style></head><body><h1>Pen</h1>"
                        "<p>Press <b>harder</b>.<br><img src='a.png'><p>Next</body></html>", nullptr},
        {"nested as deep as allowed", repeat("<div>", L::kMaxDepth) + "x", nullptr},
        {"one deeper", repeat("<div>", L::kMaxDepth + 1) + "x", "nests"},
        {"nesting that closes as it goes", repeat("<div><span>x</span></div>", 2000), nullptr},
        {"list items, rows and paragraphs left open close each other",
         "<ul>" + repeat("<li>item", 2000) + "</ul><table>" + repeat("<tr><td>a<td>b", 500) + "</table>" +
             repeat("<p>para", 2000) + repeat("<dl><dt>t<dd>d</dl>", 100) + "<select>" + repeat("<option>o", 500) +
             "</select>",
         nullptr},
        {"unended inline elements nest", repeat("<span>", L::kMaxDepth + 1), "nests"},
        {"void elements do not", repeat("<br><img src=x><input/>", 1000), nullptr},
        {"a self-closed HTML element does: the parser leaves it open", repeat("<x-y/>", L::kMaxDepth + 1), "nests"},
        {"a drawing's self-closed shapes do not", "<svg>" + repeat("<path d='M0 0'/>", 1000) + "</svg>", nullptr},
        {"markup in comments, scripts and styles is no element",
         "<!--" + repeat("<div>", 5000) + "--><script>" + repeat("<div>", 5000) + "</SCRIPT>" + "<textarea>" +
             repeat("<div>", 5000) + "</textarea>",
         nullptr},
        {"a '>' inside a quoted attribute", repeat("<a title='>' href=\"x>y\">x</a>", 1000), nullptr},
        {"too many elements", repeat("<i>x</i>", L::kMaxElements), "elements"},
        {"too many words", repeat("word ", L::kMaxElements + 1), "elements"},
        {"too many style rules", "<style>" + repeat("p{}", L::kMaxElements + 1) + "</style>", "elements"},
        // Each paragraph would open the unended bold ones again.
        {"formatting elements opened again in every block", "<p>" + repeat("<b>", 60) + "</p>" + repeat("<p>x</p>", 400),
         "elements"},
        {"too large", std::string(L::kMaxBytes + 1, ' '), "larger"},
        {"not HTML at all", std::string(5000, '<') + std::string(5000, '>') + "</" + "<!" + "<", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto over = pf::pageOverLimits(c.html);
        // The streamed reason is evaluated only when the expectation fails, which is when `over`
        // holds one, so the dereference never meets an empty optional.
        if (!c.over) {
            EXPECT_FALSE(over) << *over;
        } else {
            // ASSERT rather than EXPECT: the next line dereferences `over`, so the case must stop
            // here when no reason came back.
            ASSERT_TRUE(over);
            EXPECT_NE(over->find(c.over), std::string::npos) << *over;
        }
    }
    // Forty divs opened and closed give depth 40; the count of 43 is the 40 divs, the p and its
    // two words, since words count toward elements as the "too many words" case shows.
    const pf::PageCost deep = pf::measurePage(repeat("<div>", 40) + repeat("</div>", 40) + "<p>two words");
    EXPECT_EQ(deep.depth, 40u);
    EXPECT_EQ(deep.elements, 43u);
}

}  // namespace
