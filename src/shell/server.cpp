#include "shell/server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "desktop/call_json.h"
#include "shell/bridge.h"
#include "shell/token.h"
#include "util/log.h"

namespace selvane::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kTarget = "selvane::shell";
constexpr std::size_t kMaxRequestBody = 1 << 20;
// Calls carry whole images (base64 PNG for save_image), so a message may be large.
constexpr std::size_t kMaxMessage = std::size_t{512} << 20;
// No call of the page nests its arguments more than a handful of levels.
constexpr int kMaxDepth = 128;
// Connections waiting for a request (no token shown yet) are few for the page itself (its asset
// requests). When this many wait, the one that has waited longest is dropped to make room for the
// newest, and a new connection must send its first byte soon and its whole request in time: idle
// connections of another local process, however many and however often re-opened, cannot keep the
// page from connecting, since the page sends its request as soon as it connects.
constexpr std::size_t kMaxWaitingConnections = 256;
constexpr auto kFirstByteDeadline = std::chrono::seconds(3);
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// After a failed accept for want of descriptors, the next one waits a little instead of spinning.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// A client that sends calls and does not read their replies: its calls are no longer read while
// this much of its replies waits to be written, or this many of its calls wait for an answer.
constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxCallsInFlight = 1024;

class HttpSession;
class WsSession;

// What every session reads; fixed once the server listens, but for the connections waiting for a
// request, oldest first (each session keeps its own place in the list), and the open command
// channels, to which every event goes.
struct Shared {
  std::span<const Asset> assets;
  std::string token;
  desktop::CommandHandler handler;
  std::uint16_t port = 0;
  mutable std::mutex waiting_mutex;
  mutable std::list<HttpSession*> waiting;
  mutable std::mutex channels_mutex;
  mutable std::vector<std::weak_ptr<WsSession>> channels;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The Host header must name this server: 127.0.0.1 or localhost with our port.
bool host_is_ours(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  const auto name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || iequals(name, "localhost");
}

bool origin_is_ours(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  if (origin.size() <= scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme)) return false;
  return host_is_ours(origin.substr(scheme.size()), port);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view path_of(std::string_view target) {
  const auto end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

// The token travels as a WebSocket subprotocol, "selvane-token-<token>", beside the plain
// "selvane" that the server answers: in a header, never in a URL that could end up in a history, a
// log or a proxy's record.
constexpr std::string_view kProtocol = "selvane";
constexpr std::string_view kTokenProtocol = "selvane-token-";

std::vector<std::string_view> offered_protocols(std::string_view header) {
  std::vector<std::string_view> out;
  while (!header.empty()) {
    const auto comma = header.find(',');
    auto item = header.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    header = header.substr(comma + 1);
  }
  return out;
}

std::optional<std::string_view> offered_token(std::string_view header) {
  for (const auto protocol : offered_protocols(header)) {
    if (protocol.starts_with(kTokenProtocol)) return protocol.substr(kTokenProtocol.size());
  }
  return std::nullopt;
}

bool accepts_brotli(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    auto item = accept_encoding.substr(0, comma);
    const auto semi = item.find(';');
    auto coding = item.substr(0, semi);
    while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    if (iequals(coding, "br")) {
      if (semi == std::string_view::npos) return true;
      auto params = item.substr(semi + 1);
      while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
      // "q=0", "q=0.0" and so on refuse the coding.
      if (params.starts_with("q=") || params.starts_with("Q=")) {
        const auto q = params.substr(2);
        return q.find_first_not_of("0. ") != std::string_view::npos;
      }
      return true;
    }
    if (comma == std::string_view::npos) break;
    accept_encoding = accept_encoding.substr(comma + 1);
  }
  return false;
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response text_response(const Request& req, http::status status, std::string_view text) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::string(text);
  res.prepare_payload();
  return res;
}

// A refusal of the upgrade to /ipc, or nothing when the request may open it.
std::optional<Response> refuse_ipc(const Request& req, const Shared& shared) {
  if (!websocket::is_upgrade(req)) return text_response(req, http::status::bad_request, "WebSocket only");
  const auto origin = req[http::field::origin];
  if (!origin_is_ours(origin, shared.port)) {
    log::warn(kTarget, "Refused a command connection from a foreign origin", {{"origin", origin}});
    return text_response(req, http::status::forbidden, "Foreign origin");
  }
  const auto token = offered_token(req[http::field::sec_websocket_protocol]);
  if (!token || !token_equals(shared.token, *token)) {
    log::warn(kTarget, "Refused a command connection without the right token");
    return text_response(req, http::status::forbidden, "Missing or wrong token");
  }
  return std::nullopt;
}

Response serve_asset(const Request& req, const Shared& shared) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = text_response(req, http::status::method_not_allowed, "Method not allowed");
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  std::string path = percent_decode(path_of(req.target()));
  if (path == "/") path = "/index.html";
  const Asset* asset = find_asset(shared.assets, path);
  if (!asset) return text_response(req, http::status::not_found, "Not found");

  Response res{http::status::ok, req.version()};
  res.set(http::field::content_type, asset->content_type);
  res.set(http::field::cache_control, "no-cache");
  res.set(http::field::vary, "Accept-Encoding");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  const bool is_index = path == "/index.html";
  if (!is_index && accepts_brotli(req[http::field::accept_encoding])) {
    // The stored stream is already what the browser asked for.
    res.set(http::field::content_encoding, "br");
    res.body() = std::string(asset->compressed);
  } else {
    auto bytes = decompress_asset(*asset);
    if (!bytes) return text_response(req, http::status::internal_server_error, bytes.error());
    res.body() = is_index ? inject_bridge(*bytes) : std::move(*bytes);
  }
  const auto length = res.body().size();
  if (req.method() == http::verb::head) res.body().clear();
  res.content_length(length);
  return res;
}

// The reply's own text becomes the message: an answer of hundreds of megabytes is not copied. The id
// is the call's id text as the caller wrote it.
std::string reply_text(const std::string& id_json, desktop::Reply reply) {
  if (reply.ok) {
    std::string text = std::move(reply.body);
    if (text.empty()) text = "null";
    text.insert(0, "{\"id\":" + id_json + ",\"ok\":");
    text += '}';
    return text;
  }
  return "{\"id\":" + id_json + ",\"err\":" +
         nlohmann::json(reply.body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, std::shared_ptr<const Shared> shared)
      : ws_(std::move(socket)), shared_(std::move(shared)) {}

  void run(Request req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A browser that offered subprotocols fails the connection unless one of them is answered.
    const auto offered = offered_protocols(req[http::field::sec_websocket_protocol]);
    if (std::find(offered.begin(), offered.end(), kProtocol) != offered.end()) {
      ws_.set_option(websocket::stream_base::decorator(
          [](websocket::response_type& res) { res.set(http::field::sec_websocket_protocol, kProtocol); }));
    }
    ws_.read_message_max(kMaxMessage);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->join_channels();
      self->read();
    });
  }

  ~WsSession() {
    // A client that left a large backlog behind gives its memory back to the system.
    if (peak_queued_bytes_ > (std::size_t{16} << 20)) ::malloc_trim(0);
  }

  // Queues one text frame; safe from any thread. Frames leave in the order they were queued, so an
  // event emitted before a reply on the same thread is written before it. A reply also ends its
  // call's wait, which may let reading resume.
  void send(std::string text, bool is_reply = false) {
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text), is_reply]() mutable {
      if (is_reply && self->calls_in_flight_ > 0) --self->calls_in_flight_;
      if (self->closed_ || self->closing_) return;
      self->queued_bytes_ += text.size();
      self->peak_queued_bytes_ = std::max(self->peak_queued_bytes_, self->queued_bytes_);
      self->queue_.push_back(std::move(text));
      if (self->queue_.size() == 1) self->write();
      self->resume_reading();
    });
  }

 private:
  // Events go to every open channel, not only to the one of the call that sends them: a page that
  // was reloaded while an import runs has a new channel and would otherwise never hear of the work
  // that holds the database. The calling channel still gets them before the call's reply, since both
  // are queued on it from the same thread, one after the other.
  class Sink : public desktop::EventSink {
   public:
    explicit Sink(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
    void emit(const std::string& event, const std::string& payload_json) override {
      const std::string name =
          nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      const std::string text = "{\"event\":" + name + ",\"payload\":" +
                               (payload_json.empty() ? "null" : payload_json) + "}";
      for (const auto& channel : open_channels(*shared_)) channel->send(text);
    }

   private:
    std::shared_ptr<const Shared> shared_;
  };

  // The channels still open; the list forgets those that are gone.
  static std::vector<std::shared_ptr<WsSession>> open_channels(const Shared& shared) {
    std::vector<std::shared_ptr<WsSession>> open;
    std::lock_guard lock(shared.channels_mutex);
    std::erase_if(shared.channels, [&](const std::weak_ptr<WsSession>& weak) {
      auto channel = weak.lock();
      if (!channel) return true;
      open.push_back(std::move(channel));
      return false;
    });
    return open;
  }

  void join_channels() {
    std::lock_guard lock(shared_->channels_mutex);
    std::erase_if(shared_->channels, [](const std::weak_ptr<WsSession>& weak) { return weak.expired(); });
    shared_->channels.push_back(weak_from_this());
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // Closed or failed: replies still under way are dropped, and the backlog is freed now.
        self->closed_ = true;
        self->queue_.clear();
        self->queued_bytes_ = 0;
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->buffer_.shrink_to_fit();
      self->handle(text);
      if (self->closing_) return;
      if (self->backlogged()) {
        self->reading_paused_ = true;
        return;
      }
      self->read();
    });
  }

  bool backlogged() const { return queued_bytes_ > kMaxQueuedBytes || calls_in_flight_ > kMaxCallsInFlight; }

  // Reading resumes once the backlog has come down to half its bounds.
  void resume_reading() {
    if (!reading_paused_ || closed_ || closing_) return;
    if (queued_bytes_ > kMaxQueuedBytes / 2 || calls_in_flight_ > kMaxCallsInFlight / 2) return;
    reading_paused_ = false;
    read();
  }

  void handle(const std::string& text) {
    // Parsing is iterative, but writing a value back out and most uses of it recurse: a call nested
    // thousands of levels deep would overflow this thread's stack. Deeper parts are dropped while
    // parsing and the call is refused.
    desktop::CallMessage call = desktop::read_call_message(text, kMaxDepth);
    if (!call.id) {
      // A text that is not JSON and shows no id: its caller may be waiting, and only closing the
      // channel can tell it. JSON that is no call is skipped; nothing waits for it.
      if (call.fault) close_for(*call.fault);
      return;
    }
    auto replied = std::make_shared<std::atomic<bool>>(false);
    ++calls_in_flight_;
    desktop::ReplyFn reply = [weak = weak_from_this(), id_json = *call.id, replied](desktop::Reply r) {
      if (replied->exchange(true)) return;  // a call is answered once
      if (auto s = weak.lock()) s->send(reply_text(id_json, std::move(r)), true);
    };
    if (call.fault) {
      reply({false, std::move(*call.fault)});
      return;
    }
    const std::string name = std::move(call.name);
    try {
      if (!shared_->handler ||
          !shared_->handler(name, std::move(call.args), std::make_shared<Sink>(shared_), reply)) {
        reply({false, fmt::format("Command {} not found", name)});
      }
    } catch (const std::exception& e) {
      reply({false, e.what()});
    }
  }

  // Closes the channel with 1007 (the message's data is not what it must be), the fault as the
  // reason, once the frames already queued are written. Nothing is read or sent afterwards.
  void close_for(const std::string& fault) {
    // A close reason holds at most 123 bytes; ASCII keeps a cut from splitting a character.
    std::string reason;
    for (const char c : fault) {
      if (reason.size() == 123) break;
      reason += static_cast<unsigned char>(c) < 0x80 && static_cast<unsigned char>(c) >= 0x20 ? c : '?';
    }
    closing_ = websocket::close_reason(websocket::close_code::bad_payload, reason);
    reading_paused_ = false;
    if (queue_.empty()) start_close();
  }

  void start_close() {
    closed_ = true;
    ws_.async_close(*closing_, [self = shared_from_this()](beast::error_code) {});
  }

  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->closed_ = true;
                        self->queue_.clear();
                        self->queued_bytes_ = 0;
                        return;
                      }
                      self->queued_bytes_ -= self->queue_.front().size();
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) {
                        self->write();
                      } else if (self->closing_ && !self->closed_) {
                        self->start_close();
                      }
                      self->resume_reading();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::shared_ptr<const Shared> shared_;
  // The fields below are touched only on the session's strand.
  std::size_t queued_bytes_ = 0;
  std::size_t peak_queued_bytes_ = 0;
  std::size_t calls_in_flight_ = 0;
  bool reading_paused_ = false;
  bool closed_ = false;
  std::optional<websocket::close_reason> closing_;  // set once the channel is to be closed
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<const Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}
  ~HttpSession() { stop_waiting(); }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->start_waiting();
      self->read_first_byte();
    });
  }

 private:
  // Enters the list of connections waiting for a request; when it is full, the one that has waited
  // longest is dropped.
  void start_waiting() {
    std::shared_ptr<HttpSession> dropped;
    {
      std::lock_guard lock(shared_->waiting_mutex);
      if (shared_->waiting.size() >= kMaxWaitingConnections) {
        HttpSession* oldest = shared_->waiting.front();
        shared_->waiting.pop_front();
        oldest->waiting_at_.reset();
        // Null when it is being destroyed already; its destructor waits for the lock held here.
        dropped = oldest->weak_from_this().lock();
      }
      waiting_at_ = shared_->waiting.insert(shared_->waiting.end(), this);
    }
    if (dropped) {
      net::post(dropped->stream_.get_executor(), [dropped] { dropped->stream_.close(); });
    }
  }

  void stop_waiting() {
    std::lock_guard lock(shared_->waiting_mutex);
    if (waiting_at_) shared_->waiting.erase(*waiting_at_);
    waiting_at_.reset();
  }

  // A new connection's first byte has a short deadline; the rest of its request the usual one.
  void read_first_byte() {
    stream_.expires_after(kFirstByteDeadline);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec,
                                                                               std::size_t n) {
      if (ec) return;
      self->buffer_.commit(n);
      self->read();
    });
  }

  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(kRequestDeadline);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    stop_waiting();
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) return;
    Request req = parser_->release();
    if (!host_is_ours(req[http::field::host], shared_->port)) {
      log::warn(kTarget, "Refused a request for a foreign host", {{"host", req[http::field::host]}});
      send(text_response(req, http::status::forbidden, "Foreign host"));
      return;
    }
    if (path_of(req.target()) == "/ipc") {
      if (auto refusal = refuse_ipc(req, *shared_)) {
        refusal->keep_alive(false);
        send(std::move(*refusal));
        return;
      }
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), shared_)->run(std::move(req));
      return;
    }
    send(serve_asset(req, *shared_));
  }

  void send(Response res) {
    auto response = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        if (response->need_eof()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->start_waiting();
                        self->read();
                      });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const Shared> shared_;
  // The place in the list of waiting connections; touched only under the list's lock.
  std::optional<std::list<HttpSession*>::iterator> waiting_at_;
};

}  // namespace

struct Server::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::shared_ptr<Shared> shared;
  std::vector<std::thread> threads;
  bool stopped = false;

  net::steady_timer backoff{ioc};

  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
        backoff.expires_after(kAcceptBackoff);
        backoff.async_wait([this](beast::error_code) { accept(); });
        return;
      }
      if (!ec) {
        // Replies and events are small frames written one by one; waiting to batch them only adds
        // latency.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), shared)->run();
      }
      accept();
    });
  }
};

namespace {

// Every connection takes a descriptor: the soft limit (often 1,024) is raised to the hard one.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::expected<std::unique_ptr<Server>, std::string> Server::start(ServerOptions options) {
  raise_descriptor_limit();
  auto impl = std::make_unique<Impl>();
  auto bind = [&](std::uint16_t port) -> beast::error_code {
    beast::error_code ec;
    impl->acceptor.close(ec);
    const tcp::endpoint endpoint{net::ip::make_address_v4("127.0.0.1"), port};
    impl->acceptor.open(endpoint.protocol(), ec);
    if (ec) return ec;
    impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (ec) return ec;
    impl->acceptor.bind(endpoint, ec);
    if (ec) return ec;
    impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    return ec;
  };
  beast::error_code ec;
  if (options.preferred_port != 0) ec = bind(options.preferred_port);
  if (options.preferred_port == 0 || ec) ec = bind(0);
  if (ec) return std::unexpected("cannot listen on 127.0.0.1: " + ec.message());

  impl->shared = std::make_shared<Shared>();
  impl->shared->assets = options.assets;
  impl->shared->token = std::move(options.token);
  impl->shared->handler = std::move(options.handler);
  impl->shared->port = impl->acceptor.local_endpoint().port();
  impl->accept();
  log::info(kTarget, "Serving the page",
            {{"origin", "http://127.0.0.1:" + std::to_string(impl->shared->port)}});
  const unsigned threads = std::max(1u, options.io_threads);
  for (unsigned i = 0; i < threads; ++i) impl->threads.emplace_back([ioc = &impl->ioc] { ioc->run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->shared->port; }

std::string Server::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

void Server::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  // Only now, with no server thread left, may the acceptor be touched from this thread.
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

}  // namespace selvane::shell
