// SPDX-License-Identifier: MIT
// Serves image bytes through a named pipe from a thread of the test.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace scenario {

// Readers come one after another: the Kth to open the pipe gets serves[K-1].
// As soon as a reader has opened it, the path names a fresh pipe for the
// next one, so the file changes between two reads at a known moment. After
// the last serve the path is gone, unless it `stays` as a pipe that nobody
// writes to any more. With `endless`, the last reader also gets zero bytes
// until it stops reading.
class fifo_feeder {
public:
    struct options {
        bool stays = false;
        bool endless = false;
    };

    fifo_feeder(std::string path, std::vector<std::vector<uint8_t>> serves, options o)
        : path_(std::move(path)), serves_(std::move(serves)), options_(o)
    {
        if (mkfifo(path_.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        thread_ = std::thread([this] { feed(); });
    }
    ~fifo_feeder()
    {
        stop_ = true;
        thread_.join();
    }
    fifo_feeder(const fifo_feeder &) = delete;
    fifo_feeder &operator=(const fifo_feeder &) = delete;

    int served() const { return served_; }

private:
    // Waits for a reader; -1 when the run ended without one.
    int open_for_reader()
    {
        while (!stop_) {
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, 0);
                return fd;
            }
            usleep(1000);
        }
        return -1;
    }

    // False once the reader has stopped reading.
    static bool write_all(int fd, const std::vector<uint8_t> &data)
    {
        for (size_t done = 0; done < data.size();) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void feed()
    {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr); // a reader that stops early is no crash

        const std::vector<uint8_t> zeros(4096, 0);
        for (size_t k = 0; k < serves_.size(); ++k) {
            const int fd = open_for_reader();
            if (fd < 0)
                return;
            const bool last = k + 1 == serves_.size();
            unlink(path_.c_str());
            if (!last || options_.stays)
                mkfifo(path_.c_str(), 0600);
            bool reading = write_all(fd, serves_[k]);
            while (last && options_.endless && reading && !stop_)
                reading = write_all(fd, zeros);
            close(fd);
            ++served_;
        }
    }

    std::string path_;
    std::vector<std::vector<uint8_t>> serves_;
    options options_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> served_ = 0;
    std::thread thread_;
};

} // namespace scenario
