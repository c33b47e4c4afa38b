#include "platform/widgets/worker_call_wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/call_waiter.h"

namespace plat::widgets {

// One thread kept for the calls that wait at one depth: it runs one transfer at a time and
// sleeps in between, so that a call costs no thread start. A call made while another waits (from
// a timer of the nested loop) goes to the next depth's worker, and runs at once as before.
class WorkerCallWait::Worker final {
public:
    Worker() : thread_([this] { serve(); }) {}
    ~Worker() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs work on the worker, then queues loop's quit; what work throws goes to failure.
    void start(const std::function<void()>& work, QEventLoop& loop, std::exception_ptr& failure) {
        {
            const std::lock_guard lock(mutex_);
            job_ = Job{&work, &loop, &failure};
            busy_ = true;
        }
        wake_.notify_all();
    }

    // Waits until the job started last has ended and the worker touches none of its parts.
    void finish() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
    }

private:
    struct Job {
        const std::function<void()>* work = nullptr;
        QEventLoop* loop = nullptr;
        std::exception_ptr* failure = nullptr;
    };

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || job_.work != nullptr; });
            if (job_.work == nullptr) {
                return;  // stopping with nothing left to run
            }
            const Job job = job_;
            job_ = Job{};
            lock.unlock();
            try {
                (*job.work)();
            } catch (...) {
                *job.failure = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            // Queued, so the quit is taken by the loop's thread once it runs again; posted under
            // the lock, so that finish() cannot return (and the loop go) before it is posted, and
            // a caller woken by it seldom has to wait for the lock.
            QMetaObject::invokeMethod(job.loop, &QEventLoop::quit, Qt::QueuedConnection);
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Job job_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

WorkerCallWait& WorkerCallWait::instance() {
    static WorkerCallWait* wait = new WorkerCallWait();
    return *wait;
}

WorkerCallWait::WorkerCallWait() : QObject(QCoreApplication::instance()) {}

// Goes with the application object: each worker finishes what it runs and ends.
WorkerCallWait::~WorkerCallWait() = default;

void WorkerCallWait::install() {
    WorkerCallWait& w = instance();
    plat::setCallWaiter([&w](const std::function<void()>& work) { w.wait(work); });
}

bool WorkerCallWait::waiting() {
    return instance().depth_ > 0;
}

void WorkerCallWait::wait(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr failure;
    if (workers_.size() <= static_cast<std::size_t>(depth_)) {
        workers_.push_back(std::make_unique<Worker>());
    }
    Worker& worker = *workers_[static_cast<std::size_t>(depth_)];
    ++depth_;
    worker.start(work, loop, failure);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends early when the application quits; the transfer still runs to its end.
    worker.finish();
    // Input held during the wait stays in the window system's queue, which the dispatcher looks
    // at again only once woken: woken now, it is delivered as soon as a loop runs.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
    }
    if (--depth_ == 0) {
        emit ended();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace plat::widgets
