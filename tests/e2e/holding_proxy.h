#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A web proxy on loopback that turns every tunnel away at once or, while
// told to hold, keeps them open without an answer: a request through it stays
// in flight until the test releases it.
class HoldingProxy {
 public:
  HoldingProxy() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingProxy() {
    stopping_ = true;
    thread_.join();
    release();
    close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void hold() { holding_ = true; }
  int held() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(held_.size());
  }
  // Closes the held tunnels: their requests fail.
  void release() {
    holding_ = false;
    std::lock_guard lock(mutex_);
    for (int fd : held_) close(fd);
    held_.clear();
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      if (holding_) {
        std::lock_guard lock(mutex_);
        held_.push_back(client);
        continue;
      }
      const char refusal[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(client, refusal, sizeof refusal - 1);
      close(client);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holding_{false};
  std::mutex mutex_;
  std::vector<int> held_;
  std::thread thread_;
};
