// The channel between the jobs and the window.
#include <gtest/gtest.h>

#include <thread>

#include "messages/messages.h"
#include "messages/post_to_gui.h"
#include "support/counting_repaint.h"

namespace ostrel {
namespace {

using test::CountingRepaint;

TEST(WorkerChannel, KeepsEachSendersOrderAcrossThreads) {
    WorkerChannel channel = make_worker_channel();
    CountingRepaint repaint;
    constexpr int kPerSender = 1000;
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([&, s, sender = channel.sender] {
            for (int i = 0; i < kPerSender; ++i) {
                post_to_gui(sender, repaint, msg::Progress{DownloadProgress{static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(s), 0.0}});
            }
        });
    }
    for (auto& t : senders) t.join();

    std::vector<std::uint64_t> next(4, 0);
    int received = 0;
    while (auto message = channel.receiver.try_receive()) {
        const auto& progress = std::get<msg::Progress>(*message).progress;
        // next[s] is the count of messages taken from sender s so far, so each one must carry the
        // next number; e.g. the fifth message from sender 2 must have downloaded 4.
        EXPECT_EQ(progress.downloaded, next[progress.total]++) << "sender " << progress.total;
        ++received;
    }
    EXPECT_EQ(received, 4 * kPerSender);
    // Every post_to_gui call asks for one repaint, so four senders times 1000 posts gives 4000.
    EXPECT_EQ(repaint.count.load(), 4 * kPerSender);
}

TEST(WorkerChannel, ADroppedReceiverSwallowsMessagesButRepaintsStillGoOut) {
    std::optional<WorkerChannel> channel = make_worker_channel();
    WorkerSender sender = channel->sender;
    CountingRepaint repaint;
    post_to_gui(sender, repaint, msg::Checking{});
    channel.reset();  // the window replaced its channel or closed

    post_to_gui(sender, repaint, msg::Error{"nobody listens"});
    // Once the receiving end is gone, send reports failure by returning false instead of queueing.
    EXPECT_FALSE(sender.send(msg::Cancelled{}));
    // One repaint came before the reset and one after, so posting still repaints with no receiver.
    EXPECT_EQ(repaint.count.load(), 2);
}

TEST(WorkerChannel, ReplacingTheReceiverCutsOffTheOldJob) {
    WorkerChannel first = make_worker_channel();
    WorkerSender old_job = first.sender;
    WorkerChannel second = make_worker_channel();
    // The move drops the first channel's receiving end, so sends through old_job fail.
    first.receiver = std::move(second.receiver);  // the window keeps only the new receiving end

    EXPECT_FALSE(old_job.send(msg::UpToDate{"old"}));
    EXPECT_TRUE(second.sender.send(msg::UpToDate{"new"}));
    EXPECT_EQ(first.receiver.try_receive(), WorkerMsg(msg::UpToDate{"new"}));
    // With nothing left, try_receive returns nullopt rather than waiting.
    EXPECT_EQ(first.receiver.try_receive(), std::nullopt);
}

TEST(CancelFlag, EachJobGetsItsOwn) {
    CancelFlag first = make_cancel_flag();
    CancelFlag second = make_cancel_flag();
    // Setting one flag leaves the other clear, which shows the two flags share no state.
    set_cancelled(first);
    EXPECT_TRUE(is_cancelled(first));
    EXPECT_FALSE(is_cancelled(second));
}

}  // namespace
}  // namespace ostrel
