#include "platform/widgets/worker_call_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/call_waiter.h"

namespace {

using namespace std::chrono_literals;
using plat::widgets::WorkerCallWait;

// The kept worker goes on serving after a call that threw, and the caller gets what it threw.
TEST(WorkerCallWait, ACallAfterAFailedOneRunsOnTheKeptWorker) {
    std::thread::id first;
    EXPECT_THROW(plat::waitForCall([&] {
                     first = std::this_thread::get_id();
                     throw std::range_error("no reply");
                 }),
                 std::range_error);
    EXPECT_FALSE(WorkerCallWait::waiting());
    std::thread::id second;
    std::string reply;
    plat::waitForCall([&] {
        second = std::this_thread::get_id();
        reply = "ok";
    });
    EXPECT_EQ(reply, "ok");
    EXPECT_NE(first, std::this_thread::get_id()) << "the work runs off the GUI thread";
    EXPECT_EQ(first, second) << "one worker serves both calls";
}

// A timer of the waiting loop may make a call of its own: it runs at once on a worker of its
// own, and returns while the outer call still waits.
TEST(WorkerCallWait, ACallFromATimerDuringAWaitRunsWhileTheOuterOneWaits) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread::id outer;
    std::thread::id inner;
    bool innerReturned = false;
    int depthSeen = 0;
    QTimer::singleShot(10, [&] {
        plat::waitForCall([&] { inner = std::this_thread::get_id(); });
        innerReturned = true;
        depthSeen = WorkerCallWait::waiting() ? 1 : 0;
        release.set_value();
    });
    bool releasedInTime = false;
    plat::waitForCall([&] {
        outer = std::this_thread::get_id();
        // Bounded: on one shared worker the inner call would wait for this one.
        releasedInTime = released.wait_for(5s) == std::future_status::ready;
    });
    EXPECT_TRUE(innerReturned);
    EXPECT_TRUE(releasedInTime) << "the inner call waited for the outer one";
    EXPECT_EQ(depthSeen, 1) << "the outer call still waited when the inner one returned";
    EXPECT_NE(inner, outer);
    EXPECT_FALSE(WorkerCallWait::waiting());
}

// The application quitting ends every loop, the call's local one too: the call still runs to its
// end and returns its result before the application's loop returns.
TEST(WorkerCallWait, QuittingWhileACallWaitsLetsTheCallFinish) {
    std::atomic<bool> quitAsked = false;
    std::string reply;
    bool returned = false;
    int endedSignals = 0;
    const QMetaObject::Connection ended = QObject::connect(
        &WorkerCallWait::instance(), &WorkerCallWait::ended, [&] { ++endedSignals; });
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(10, [&] {
            QCoreApplication::exit(3);
            quitAsked = true;
        });
        plat::waitForCall([&] {
            for (int i = 0; i < 500 && !quitAsked; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            std::this_thread::sleep_for(20ms);
            reply = quitAsked ? "after the quit" : "no quit seen";
        });
        returned = true;
    });
    EXPECT_EQ(QCoreApplication::exec(), 3);
    QObject::disconnect(ended);
    EXPECT_TRUE(returned);
    EXPECT_EQ(reply, "after the quit");
    EXPECT_EQ(endedSignals, 1);
    EXPECT_FALSE(WorkerCallWait::waiting());

    // The worker serves the next call as before.
    plat::waitForCall([&] { reply = "next"; });
    EXPECT_EQ(reply, "next");
}

}  // namespace
