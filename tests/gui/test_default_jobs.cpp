// The program's own job starter when the system has no thread to give: the
// job ends with its failure on the screen, and nothing throws out of the
// frame that started it.

#include <functional>
#include <system_error>

#include "gui/create_app.h"
#include "test_app_harness.h"

namespace ostrel::gui::test {
namespace {

// What std::thread throws when the system is out of threads.
void no_thread_left(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

const AppState kCheckNotStarted{state::Error{"Cannot start the update check: Resource temporarily unavailable (os error 11)"}};

using DefaultJobs = AppTest;

TEST_F(DefaultJobs, AFirstCheckWithoutAThreadShowsItsErrorInTheFirstFrame) {
    auto created = create_launcher_app(ctx, Config{}, false, false, JobStarter::defaults(no_thread_left));
    created->draw_card = app->draw_card;  // the scripted card of the fixture
    app = std::move(created);
    EXPECT_EQ(ctx.handle->count, 1) << "the failure asks for the frame that shows it";
    frame();
    EXPECT_EQ(card_snapshots.back(), kCheckNotStarted);
}

TEST_F(DefaultJobs, AChoiceWhoseJobGetsNoThreadShowsItsError) {
    const struct {
        UiAction action;
        AppState shown;
    } cases[] = {
        {UiAction::Retry, kCheckNotStarted},
        {UiAction::Update,
         state::Error{"Installation failed: cannot start the installation: Resource temporarily unavailable (os error 11)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        make_app();
        send(msg::UpdateAvailable{release("2.0"), "1.0"});
        frame();
        app->jobs = JobStarter::defaults(no_thread_left);
        frame(c.action);
        frame();
        EXPECT_EQ(card_snapshots.back(), c.shown) << describe(card_snapshots.back());
    }
}

}  // namespace
}  // namespace ostrel::gui::test
