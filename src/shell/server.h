#pragma once
// The loopback server between the page and the back end: the page's assets over HTTP and one
// WebSocket, /ipc, for calls, replies and events (see ARCHITECTURE.md, "The wire between page and
// back end"). It listens on 127.0.0.1 only. Every request must name the server itself in Host (a web
// page that rebinds a DNS name to 127.0.0.1 gets nothing); /ipc further needs the per-start token and
// the server's own Origin.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "shell/asset.h"
#include "desktop/channel.h"

namespace selvane::shell {

struct ServerOptions {
  std::span<const Asset> assets;     // sorted by path
  std::string token;                 // required to open /ipc; never logged
  desktop::CommandHandler handler;            // gets every call of the page
  std::uint16_t preferred_port = 0;  // tried first; 0 or a taken port falls back to a free one
  unsigned io_threads = 2;
};

class Server {
 public:
  // Binds 127.0.0.1 and starts serving on background threads.
  static std::expected<std::unique_ptr<Server>, std::string> start(ServerOptions options);

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"

  // Stops accepting and serving and joins the server threads. Replies that arrive later are dropped.
  void stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace selvane::shell
