/*
 * A loopback HTTP server that answers with replies set by the test, one connection at a time on
 * its own thread. The constructor binds a port and startAccepting opens it; from then on run
 * accepts clients and serve reads a request, records it and sends the next reply. mutex_ guards
 * the replies, the requests and stop_, which the test's thread shares with the server's. On
 * destruction a byte in the wake pipe ends waits on sockets, and stopped_ ends timed pauses.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace test {

namespace {

// Longest wait for a peer that has stopped moving; keeps a broken client from pinning the thread.
constexpr int kIdleMs = 10000;
// readRequest drops a connection that goes beyond these limits without answering it.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 16 * 1024 * 1024;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("scripted server: ") + what + " failed");
}

// Lowers ASCII letters only, so the result does not depend on the locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Content-Length of a request head; 0 when there is none.
size_t contentLength(std::string_view head) {
    // The leading line break ties the match to the start of a header line, so "X-Content-Length:"
    // does not match.
    constexpr std::string_view kName = "\r\ncontent-length:";
    for (size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
        if (head.size() - at < kName.size()) {
            break;
        }
        bool match = true;
        for (size_t i = 0; i < kName.size() && match; ++i) {
            match = lower(head[at + i]) == kName[i];
        }
        if (match) {
            size_t value = 0;
            // Blanks are skipped and the first other character ends the number: " 42\r\n" gives
            // 42.
            for (size_t i = at + kName.size(); i < head.size(); ++i) {
                if (head[i] >= '0' && head[i] <= '9') {
                    value = value * 10 + static_cast<size_t>(head[i] - '0');
                } else if (head[i] != ' ' && head[i] != '\t') {
                    break;
                }
            }
            return value;
        }
    }
    return 0;
}

}  // namespace

ScriptedServer::Fd::~Fd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Takes ownership of fd and closes the descriptor held before.
void ScriptedServer::Fd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

Reply Reply::http(int status, std::string reason, std::string body, std::string contentType,
                  std::string extraHeaders) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (!contentType.empty()) {
        head += "Content-Type: " + contentType + "\r\n";
    }
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n";
    // Goes in as it stands, so each extra header must bring its own "\r\n".
    head += extraHeaders;
    head += "\r\n";
    return Reply{head + body, 0, {}};
}

Reply Reply::chunked(const std::vector<std::string>& chunks, std::string contentType) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                      "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (const std::string& chunk : chunks) {
        std::string size;
        // Builds the size in hex from the last digit to the first: 26 gives "a", then "1a". The
        // test for an empty size makes zero come out as "0", which a client reads as the end of
        // the body.
        for (std::size_t n = chunk.size(); n > 0 || size.empty(); n /= 16) {
            size.insert(size.begin(), kHex[n % 16]);
        }
        out += size + "\r\n" + chunk + "\r\n";
    }
    out += "0\r\n\r\n";
    return Reply{out, 0, {}};
}

// Gives no length, so the body lasts until the connection closes. The rest is a single space, sent
// bytes times with a pause before each: trickle(50, 20) takes about a second.
Reply Reply::trickle(int everyMs, std::size_t bytes) {
    Reply reply{
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Connection: close\r\n\r\n",
        0, " "};
    reply.trickleMs = everyMs;
    reply.restRepeat = bytes;
    return reply;
}

ScriptedServer::ScriptedServer(Start start) {
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_.get() < 0) {
        fail("socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
    addr.sin_port = 0;
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fail("bind");
    }
    socklen_t len = sizeof addr;
    if (::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        fail("getsockname");
    }
    port_ = ntohs(addr.sin_port);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail("pipe");
    }
    wakeRead_.reset(pipeFds[0]);
    wakeWrite_.reset(pipeFds[1]);
    if (start == Start::Accepting) {
        startAccepting();
    }
}

void ScriptedServer::startAccepting() {
    // A repeated call does nothing, as the thread is already running.
    if (thread_.joinable()) {
        return;
    }
    // A bound socket that does not listen makes the kernel refuse connections to its port.
    if (::listen(listen_.get(), 16) != 0) {
        fail("listen");
    }
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    {
        // Setting stop_ under the lock keeps pause from missing the notification between testing
        // stop_ and going to sleep.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    const char wake = 1;
    // waitFor leaves this byte unread, so the pipe stays readable and every later wait ends at
    // once too.
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_.get(), &wake, 1);
    if (thread_.joinable()) {
        // The thread uses the sockets and the mutex, so it must be over before the members are
        // destroyed.
        thread_.join();
    }
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedServer::script(std::vector<Reply> replies) {
    const std::lock_guard lock(mutex_);
    // Replaces whatever is left of an earlier script.
    replies_.assign(std::make_move_iterator(replies.begin()),
                    std::make_move_iterator(replies.end()));
}

std::vector<std::string> ScriptedServer::requests() const {
    // Returns a copy made under the lock, since the thread may add a request at any moment.
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::string ScriptedServer::lastRequest() const {
    const std::lock_guard lock(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
}

void ScriptedServer::run() {
    while (waitFor(listen_.get(), POLLIN, -1)) {
        const Fd client(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() >= 0) {
            serve(client.get());
        }
    }
}

void ScriptedServer::serve(int fd) {
    std::string request;
    if (!readRequest(fd, request)) {
        return;
    }
    {
        // Recorded before the reply goes out, so a client that has its answer finds its request
        // here.
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const Reply reply = nextReply();
    if (!sendAll(fd, reply.first)) {
        return;
    }
    if (reply.stallMs == Reply::kUntilHangUp) {
        waitForHangUp(fd);
        return;
    }
    if (reply.stallMs != 0 && !pause(reply.stallMs)) {
        return;
    }
    for (std::size_t i = 0; i < reply.restRepeat; ++i) {
        // Without trickling, the rest goes out whole, restRepeat times.
        if (reply.trickleMs <= 0) {
            if (!sendAll(fd, reply.rest)) {
                return;
            }
            continue;
        }
        for (const char byte : reply.rest) {
            if (!pause(reply.trickleMs) || !sendAll(fd, std::string(1, byte))) {
                return;
            }
        }
    }
}

// Returns once the peer has closed its end or reset the connection, after kIdleMs without a
// sign of it, or when the server stops.
void ScriptedServer::waitForHangUp(int fd) {
    char buffer[4096];
    while (waitFor(fd, POLLIN, kIdleMs)) {
        // Data that still arrives is thrown away; only a closed or broken connection ends the wait
        // early.
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            return;
        }
    }
}

bool ScriptedServer::readRequest(int fd, std::string& request) {
    size_t headEnd = std::string::npos;
    size_t total = 0;
    char buffer[4096];
    // total stays 0 until the head is complete, so the first condition drives the loop up to there
    // and the second through the body: a head of 120 bytes with Content-Length 30 makes total 150.
    while (headEnd == std::string::npos || request.size() < total) {
        if (!waitFor(fd, POLLIN, kIdleMs)) {
            return false;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        request.append(buffer, static_cast<size_t>(n));
        if (headEnd == std::string::npos) {
            headEnd = request.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                if (request.size() > kMaxHead) {
                    return false;
                }
                continue;
            }
            headEnd += 4;
            const size_t length = contentLength(std::string_view(request).substr(0, headEnd));
            if (length > kMaxBody) {
                return false;
            }
            total = headEnd + length;
        }
    }
    // Cuts off anything received beyond the announced body.
    request.resize(total);
    return true;
}

bool ScriptedServer::sendAll(int fd, const std::string& data) {
    std::string_view left = data;
    while (!left.empty()) {
        if (!waitFor(fd, POLLOUT, kIdleMs)) {
            return false;
        }
        // MSG_DONTWAIT keeps send from blocking, so all waiting happens in waitFor, where a stop
        // is noticed. A full buffer or an interruption just leads to another round.
        const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            left.remove_prefix(static_cast<size_t>(n));
        }
    }
    return true;
}

// True when fd is ready; false on stop, on time-out and on errors.
bool ScriptedServer::waitFor(int fd, short events, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {wakeRead_.get(), POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A stop wins even when the client's descriptor is ready as well.
        if (n <= 0 || fds[1].revents != 0) {
            return false;
        }
        // A hang-up or error counts as ready, so that the caller's next recv or send reports it.
        return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// Sleeps for ms, or until the server stops if ms is negative; false means that it stopped and the
// caller should give up.
bool ScriptedServer::pause(int ms) {
    std::unique_lock lock(mutex_);
    if (ms < 0) {
        stopped_.wait(lock, [this] { return stop_; });
    } else {
        stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
    }
    return !stop_;
}

Reply ScriptedServer::nextReply() {
    const std::lock_guard lock(mutex_);
    if (replies_.empty()) {
        return Reply::json("{}");
    }
    Reply reply = replies_.front();
    // The last reply stays in the queue and is repeated: a script of A and B answers A, B, B and
    // so on.
    if (replies_.size() > 1) {
        replies_.pop_front();
    }
    return reply;
}

}  // namespace test
