#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

// What the server does with one request once it has read it whole (headers and
// Content-Length body): send `first`, wait `stallMs` (-1: until the server stops; kUntilHangUp:
// until the client closes its end, and then send nothing more), send `rest`, then close the
// connection.
struct Reply {
    static constexpr int kUntilHangUp = -2;

    std::string first;
    int stallMs = 0;
    std::string rest;
    // When above 0, `rest` goes out one byte at a time with this pause before each byte.
    int trickleMs = 0;
    // `rest` goes out this many times in a row: a large body without a large script.
    std::size_t restRepeat = 1;

    // A complete reply with status line, Content-Type (omitted when empty), Content-Length and
    // body. extraHeaders are whole header lines, each ending in CR LF.
    static Reply http(int status, std::string reason, std::string body,
                      std::string contentType = "application/json; charset=utf-8",
                      std::string extraHeaders = {});
    static Reply json(std::string body) { return http(200, "OK", std::move(body)); }
    // A 200 reply in chunked transfer coding, one chunk per element, then the last chunk.
    static Reply chunked(const std::vector<std::string>& chunks,
                         std::string contentType = "application/json; charset=utf-8");
    // A 200 header without Content-Length, then `bytes` body bytes one at a time, each after a
    // pause of everyMs, then the close: a reply that never stalls long enough for a read
    // time-out.
    static Reply trickle(int everyMs, std::size_t bytes);
    // Accepts the request and never answers.
    static Reply silence() { return Reply{{}, -1, {}}; }
    // Accepts the request and never answers; the server moves on once the client gives up.
    static Reply silenceUntilHangUp() { return Reply{{}, kUntilHangUp, {}}; }
};

// A loopback HTTP server on 127.0.0.1 with a port of the system's choosing. It answers
// requests one connection at a time with the scripted replies in order (the last one repeats)
// and records every request's raw bytes.
class ScriptedServer final {
public:
    // Refusing: the port is held but nothing listens on it, so connections are refused until
    // startAccepting(); a server that is down and comes back at the same address.
    enum class Start { Accepting, Refusing };

    explicit ScriptedServer(Start start = Start::Accepting);
    ~ScriptedServer();  // stops stalls and joins the server thread
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    // Starts listening and answering; does nothing when the server already does.
    void startAccepting();

    void script(std::vector<Reply> replies);
    std::vector<std::string> requests() const;
    std::string lastRequest() const;  // empty when none arrived

private:
    // Owns one file descriptor.
    class Fd final {
    public:
        explicit Fd(int fd = -1) : fd_(fd) {}
        ~Fd();
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        int get() const { return fd_; }
        void reset(int fd);

    private:
        int fd_;
    };

    void run();
    void serve(int fd);
    bool readRequest(int fd, std::string& request);
    bool sendAll(int fd, const std::string& data);
    bool waitFor(int fd, short events, int timeoutMs);
    bool pause(int ms);  // false once the server stops
    void waitForHangUp(int fd);
    Reply nextReply();

    Fd listen_;
    Fd wakeRead_;
    Fd wakeWrite_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::deque<Reply> replies_;
    std::vector<std::string> requests_;
};

}  // namespace test
