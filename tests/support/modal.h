#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

namespace test {

// The visible form of type Form: the modal window, or one shown as a child of the window in front.
template <typename Form>
Form* shownForm() {
    if (auto* form = qobject_cast<Form*>(QApplication::activeModalWidget())) {
        return form;
    }
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* form = qobject_cast<Form*>(w); form != nullptr && form->isVisible()) {
            return form;
        }
    }
    return nullptr;
}

// Runs act on the modal form of type Form once it is up (polling every 10 ms); after about twenty
// seconds without one it closes every such form so that no test can hang. Timers run while a
// server call waits, so the polling counts through a call's time-outs too.
template <typename Form>
void whenModalShows(std::function<void(Form&)> act) {
    auto* poll = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, act] {
        Form* form = shownForm<Form>();
        if (form != nullptr && form->isVisible()) {
            poll->stop();
            poll->deleteLater();
            act(*form);
        } else if (++*tries > 2000) {
            poll->stop();
            poll->deleteLater();
            for (QWidget* w : QApplication::allWidgets()) {
                if (auto* f = qobject_cast<Form*>(w)) {
                    f->close();
                }
            }
        }
    });
    poll->start(10);
}

}  // namespace test
