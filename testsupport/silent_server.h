#pragma once
// A Unix socket that takes connections and never answers, for tests of clients that must not
// wait for ever on a hung server.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

// A Unix socket bound at path that takes connections and never answers on them, as a
// stopped or hung sound server does; closed after hold, so that a client that waits for it
// without a limit of its own is let go in the end.
class SilentServer {
public:
    SilentServer(const std::string& path, std::chrono::seconds hold) {
        socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(socket_, 16) != 0)
            throw std::runtime_error("cannot listen on " + path);
        closer_ = std::thread([this, hold] {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait_for(lock, hold, [this] { return finished_; });
            close(socket_);
        });
    }
    ~SilentServer() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        closer_.join();
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

private:
    int socket_ = -1;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread closer_;
};

}  // namespace testsupport
