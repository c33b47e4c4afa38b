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

#include "support/log_lines.h"

namespace {

class Raising final : public QObject {
public:
    explicit Raising(std::function<void()> raise) : raise_(std::move(raise)) {}

protected:
    // An exception raised here leaves through Qt's event delivery, where the application has to
    // stop it. Other event types go straight to QObject.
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
    // The line break in the first message is expected back as a blank, so an exception's text
    // cannot start a log line of its own. The thrown int has no what() to log.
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
        test::LogLines log;
        // sendEvent delivers on this thread before it returns, so the line can be read right after
        // it.
        EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
        EXPECT_EQ(log.take(), test::kLogTime + c.line);
    }
}

}  // namespace
