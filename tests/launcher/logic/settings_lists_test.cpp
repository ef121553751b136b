/*
 * Checks the conversion between stored launcher settings and the list indices that stand for them.
 * selections_for turns values into indices and apply_selections writes indices back as values; the
 * tests run each direction alone and then one after the other. Results are compared as a line of
 * text from the describe overloads, so a mismatch prints all seven fields together. The expected
 * indices depend on the order of the lists.
 */
#include <gtest/gtest.h>

#include "korvix/format.hpp"
#include "launcher_settings.hpp"

namespace launcher::test {
namespace {

// Fullscreen comes sixth here but fourth in the settings overload, so expected strings can't be
// copied between the two tables.
std::string describe(const ControlSelections& s) {
    return korvix::format("{} {} {} {} {} {} {}", s.resolution, s.scale, s.filter, s.aspect, s.controller,
                          s.fullscreen, s.rumble);
}

std::string describe(const LauncherSettings& s) {
    return korvix::format("{} {} {} {} {} {} {}", s.resolution, s.res_scale, s.texture_filter, s.fullscreen,
                          s.aspect_mode, s.controller_type, s.rumble);
}

TEST(SettingLists, ResolutionChoicesAreTheResolutionListsValues) {
    const auto& choices = resolution_choices();
    ASSERT_EQ(choices.size(), 11u);
    // The loop indexes resolution_list() by positions in choices, so a size mismatch has to end
    // the test first.
    ASSERT_EQ(resolution_list().size(), choices.size());
    for (size_t i = 0; i < choices.size(); ++i) EXPECT_EQ(choices[i], resolution_list()[i].stored);
    EXPECT_EQ(&resolution_choices(), &choices) << "built once and kept";
    EXPECT_EQ(scale_list().size(), 3u);
    EXPECT_EQ(filter_list().size(), 3u);
    EXPECT_EQ(aspect_list().size(), 2u);
    EXPECT_EQ(controller_list().size(), 5u);
    EXPECT_STREQ(filter_list()[1].stored, "nearest");
    EXPECT_STREQ(scale_list()[2].shown, "3x (960x720 HD)");
}

// Selecting any entry of any list and capturing it gives back the same selection.
TEST(SettingLists, EveryEntryRoundTrips) {
    struct List {
        const std::vector<SettingChoice>& entries;
        int ControlSelections::*field;
    };
    const List lists[] = {
        {resolution_list(), &ControlSelections::resolution}, {scale_list(), &ControlSelections::scale},
        {filter_list(), &ControlSelections::filter},         {aspect_list(), &ControlSelections::aspect},
        {controller_list(), &ControlSelections::controller},
    };
    for (const List& list : lists) {
        for (size_t i = 0; i < list.entries.size(); ++i) {
            SCOPED_TRACE(list.entries[i].shown);
            ControlSelections picked = selections_for(LauncherSettings{});
            // The other fields keep their default indices, so a mismatch points to this one.
            // list.field is evaluated before `.*` applies it.
            picked.*list.field = static_cast<int>(i);
            LauncherSettings s;
            apply_selections(picked, s);
            EXPECT_EQ(describe(selections_for(s)), describe(picked));
        }
    }
}

TEST(SelectionsFor, ValueToIndex) {
    struct Case {
        LauncherSettings settings;
        const char* expected;
    };
    // Omitted fields keep their defaults. Unknown text gives index 0, and the scale index is the
    // factor less one, held to 0..2: factor 0 gives 0, 2 gives 1, 7 gives 2.
    const Case cases[] = {
        {{}, "0 2 0 0 0 true true"},
        {{.resolution = "1366x768", .res_scale = 0, .texture_filter = "bilinear", .fullscreen = false,
          .aspect_mode = "16:9", .controller_type = "foo", .rumble = false},
         "0 0 0 0 0 false false"},
        {{.resolution = "AUTO", .res_scale = 7}, "0 2 0 0 0 true true"},
        {{.resolution = "1920x1080", .res_scale = 2, .texture_filter = "auto", .fullscreen = true,
          .aspect_mode = "4:3", .controller_type = "keyboard"},
         "7 1 2 1 4 true true"},
        {{.resolution = "3840x2160", .res_scale = 1, .texture_filter = "nearest", .controller_type = "playstation"},
         "10 0 1 0 2 true true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.settings));
        EXPECT_EQ(describe(selections_for(c.settings)), c.expected);
    }
}

TEST(ApplySelections, IndexToValue) {
    struct Case {
        ControlSelections picked;
        const char* expected;
    };
    // The second case uses indices one past each end, such as 11 for the 11 resolutions. Scale
    // falls back to factor 3, not to its first entry.
    const Case cases[] = {
        // No selection keeps a resolution read from a file; the other lists fall back.
        {{}, "1366x768 3 n64_3point false widescreen auto false"},
        {{.resolution = 11, .scale = 3, .filter = 3, .aspect = 2, .controller = 5},
         "1366x768 3 n64_3point false widescreen auto false"},
        {{.resolution = 0, .scale = 0, .filter = 1, .aspect = 1, .controller = 1, .fullscreen = true},
         "auto 1 nearest true 4:3 xbox false"},
        {{.resolution = 8, .scale = 1, .filter = 2, .aspect = 0, .controller = 3, .rumble = true},
         "2560x1440 2 auto false widescreen nintendo true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.picked));
        // Apart from the resolution, each start value differs from its fallback (scale 1 against
        // 3), so a field left unwritten shows up.
        LauncherSettings s{.resolution = "1366x768", .res_scale = 1, .texture_filter = "nearest",
                           .fullscreen = true, .aspect_mode = "4:3", .controller_type = "foo", .rumble = true};
        apply_selections(c.picked, s);
        EXPECT_EQ(describe(s), c.expected);
    }
}

TEST(ApplySelections, AFileValueOutsideTheListBecomesTheFirstEntryAtTheNextCapture) {
    LauncherSettings s{.resolution = "1366x768", .controller_type = "foo"};
    // Neither value is in its list, so capture yields index 0, a real selection that overwrites
    // the file's text.
    apply_selections(selections_for(s), s);
    EXPECT_EQ(s.resolution, "auto");
    EXPECT_EQ(s.controller_type, "auto");
}

}  // namespace
}  // namespace launcher::test
