// The progress line that the publisher's tool and the patch program's
// terminal front end share: its text, when it is drawn, and how it is
// cleared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/progress_line.h"

namespace {

TEST(ProgressLine, TextShowsShareFilesBytesRateAndTimeLeft) {
    struct Case {
        std::string what;
        ProgressFigures figures;
        double seconds;
        std::string text;
    };
    constexpr std::uint64_t kMiB = 1 << 20;
    const Case cases[] = {
        {"writing", {3, 10, 50 * kMiB, 200 * kMiB}, 5.0,
         "writing [#####...............]  25%  3/10 files  50.0 MiB/200.0 MiB  10.0 MiB/s  00:15 left"},
        // The share is the bytes', not the files'.
        {"patching", {9, 10, 1 * kMiB, 4 * kMiB}, 1.0,
         "patching [#####...............]  25%  9/10 files  1.0 MiB/4.0 MiB  1.0 MiB/s  00:03 left"},
        // Files alone when there are no bytes; nothing to do is done.
        {"checking", {1, 4, 0, 0}, 1.0, "checking [#####...............]  25%  1/4 files  0 B/0 B  0 B/s  00:00 left"},
        {"testing", {0, 0, 0, 0}, 0.0, "testing [####################] 100%  0/0 files  0 B/0 B  0 B/s  00:00 left"},
        // No rate yet: the time left is unknown; more than an hour in hours.
        {"writing", {0, 2, 0, 100}, 0.0, "writing [....................]   0%  0/2 files  0 B/100 B  0 B/s  --:-- left"},
        {"writing", {0, 1, 1024, 4096ull * kMiB}, 1.0,
         "writing [....................]   0%  0/1 files  1.0 KiB/4.0 GiB  1.0 KiB/s  1165:05:03 left"},
        // Counts past the totals (a file that grew) stay at a full bar.
        {"", {2, 1, 300, 200}, 1.0, "[####################] 100%  2/1 files  300 B/200 B  300 B/s  00:00 left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProgressLine::Text(c.what, c.figures, c.seconds), c.text);
    }
}

TEST(ProgressLine, DrawsInPlaceAtMostTenTimesASecondAndTheFinalFiguresAtOnce) {
    std::vector<std::string> drawn;
    ProgressLine line([&](const std::string& text) { drawn.push_back(text); });
    line.Start("patching");
    line.Update({0, 2, 0, 100});
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].rfind("\rpatching [", 0), 0u) << drawn[0];
    line.Update({1, 2, 50, 100});  // within 100 ms of the last: not drawn
    EXPECT_EQ(drawn.size(), 1u);
    line.Update({1, 2, 60, 100}, /*force=*/true);
    EXPECT_EQ(drawn.size(), 2u);
    line.Update({2, 2, 100, 100});  // the final figures: drawn at once, once
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_NE(drawn[2].find("2/2 files"), std::string::npos) << drawn[2];
    line.Update({2, 2, 100, 100});
    EXPECT_EQ(drawn.size(), 3u);
    EXPECT_TRUE(line.Visible());

    // Cleared with blanks over the whole line; a shorter line drawn after a
    // longer one blanks the rest.
    const std::size_t width = drawn[2].size() - 1;
    line.Clear();
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[3], "\r" + std::string(width, ' ') + "\r");
    EXPECT_FALSE(line.Visible());
    line.Clear();
    EXPECT_EQ(drawn.size(), 4u);  // nothing left to clear
    line.Start("a-long-phase-name");
    line.Update({0, 0, 0, 0});
    const std::size_t longer = drawn.back().size();
    line.Start("x");
    line.Update({0, 0, 0, 0});
    // The shorter line blanks the rest of the longer one.
    const std::string& shorter = drawn.back();
    EXPECT_EQ(shorter.rfind("\rx [", 0), 0u) << shorter;
    EXPECT_EQ(shorter.size(), longer);
    EXPECT_EQ(shorter.find_first_not_of(' ', shorter.find(" left") + 5), std::string::npos) << shorter;
}

TEST(ProgressLine, WithoutAWriterNothingIsDrawn) {
    ProgressLine line(nullptr);
    line.Start("writing");
    line.Update({1, 1, 1, 1}, true);
    EXPECT_FALSE(line.Visible());
    line.Clear();
}

}  // namespace
