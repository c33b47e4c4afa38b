// What the application's last line of defence does with a handler that raises: the loop goes on,
// and the log keeps what failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

class Raising final : public QObject {
public:
    explicit Raising(std::function<void()> raise) : raise_(std::move(raise)) {}

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            raise_();
        }
        return QObject::event(e);
    }

private:
    std::function<void()> raise_;
};

TEST(Application, AHandlerThatRaisesIsLoggedAndTheLoopGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string line;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("boom\nforged line"); },
         " an event handler failed: boom forged line\n"},
        {"anything else", [] { throw 42; },
         " an event handler failed with an exception of no known type\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raising target(c.raise);
        QEvent event(QEvent::User);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, ::testing::EndsWith(c.line));
        EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line";
    }
}

}  // namespace
