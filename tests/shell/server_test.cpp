#include "shell/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "shell/bridge.h"

namespace selvane::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

const std::string kToken = std::string(64, 'a');
const std::string kIndex = "<!DOCTYPE html><html><head><title>Test</title></head><body>page</body></html>";
const std::string kCss = "body { color: red; }\n" + std::string(4000, ' ') + "/* end */";

class Page {
 public:
  Page() {
    add("/dist/main.js", "export const x = 1;");
    add("/index.html", kIndex);
    add("/styles.css", kCss);
  }
  std::span<const Asset> table() const { return assets_; }

 private:
  void add(std::string_view path, const std::string& bytes) {
    storage_.push_back(std::make_unique<std::string>(compress_brotli(bytes, 5)));
    assets_.push_back(Asset{path, content_type_for(path), *storage_.back(), bytes.size()});
  }
  std::vector<std::unique_ptr<std::string>> storage_;
  std::vector<Asset> assets_;
};

// "later" leaves its reply here for the test to call when it likes.
std::promise<desktop::ReplyFn>& later_reply() {
  static std::promise<desktop::ReplyFn> slot;
  return slot;
}

// Commands of the test: "echo" answers its args, "events" emits three events from another thread and
// replies after them, "fail" answers an error; every other name is no command.
bool test_handler(const std::string& name, json args, std::shared_ptr<desktop::EventSink> events, desktop::ReplyFn reply) {
  if (name == "echo") {
    reply({true, args.dump()});
    return true;
  }
  if (name == "events") {
    std::thread([events, reply] {
      for (int i = 1; i <= 3; ++i) events->emit("test-progress", json{{"step", i}}.dump());
      reply({true, "\"done\""});
    }).detach();
    return true;
  }
  if (name == "fail") {
    reply({false, "Failed: \"quoted\" \xff text"});
    return true;
  }
  if (name == "throws") throw std::runtime_error("handler broke");
  if (name == "later") {
    later_reply().set_value(std::move(reply));
    return true;
  }
  return false;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Server::start({page_.table(), kToken, test_handler, 0, 2});
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
    host_ = "127.0.0.1:" + std::to_string(server_->port());
  }

  http::response<http::string_body> get(const std::string& target, const std::string& host,
                                        const std::string& accept_encoding = "",
                                        http::verb method = http::verb::get) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
    http::request<http::empty_body> req{method, target, 11};
    req.set(http::field::host, host);
    if (!accept_encoding.empty()) req.set(http::field::accept_encoding, accept_encoding);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(method == http::verb::head);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  struct Socket {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
  };

  // Opens /ipc; answers the socket, or the HTTP status of the refusal.
  // The subprotocols the page offers: the plain one and the one that carries the token.
  static std::string with_token(const std::string& token) { return "selvane, selvane-token-" + token; }

  // Opens /ipc offering `protocols`; answers the socket, or the HTTP status of the refusal.
  std::pair<std::unique_ptr<Socket>, unsigned> open(const std::string& target, const std::string& host,
                                                    const std::string& origin, const std::string& protocols,
                                                    websocket::response_type* response = nullptr) {
    auto s = std::make_unique<Socket>();
    s->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
    s->ws.set_option(websocket::stream_base::decorator([origin, protocols](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
      if (!protocols.empty()) req.set(http::field::sec_websocket_protocol, protocols);
    }));
    websocket::response_type res;
    beast::error_code ec;
    s->ws.handshake(res, host, target, ec);
    if (response) *response = res;
    if (ec) return {nullptr, res.result_int()};
    return {std::move(s), res.result_int()};
  }

  std::unique_ptr<Socket> open_ok() {
    auto [socket, status] = open("/ipc", host_, "http://" + host_, with_token(kToken));
    EXPECT_EQ(status, 101u);
    return std::move(socket);
  }

  static std::string read_text(Socket& s) {
    beast::flat_buffer buffer;
    s.ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

  static json read(Socket& s) { return json::parse(read_text(s)); }

  // One message, or none when nothing arrives in time (the socket is then shut down, which ends the
  // read waiting for it).
  static std::optional<json> read_within(Socket& s, std::chrono::seconds limit) {
    auto pending = std::async(std::launch::async, [&s]() -> std::optional<json> {
      try {
        return read(s);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    });
    if (pending.wait_for(limit) == std::future_status::ready) return pending.get();
    ::shutdown(s.ws.next_layer().native_handle(), SHUT_RDWR);
    return pending.get();
  }

  static void write(Socket& s, const json& message) {
    s.ws.text(true);
    s.ws.write(net::buffer(message.dump()));
  }

  Page page_;
  std::unique_ptr<Server> server_;
  std::string host_;
};

TEST_F(ServerTest, IndexHasTheBridgeFirstInItsHeadAndNoToken) {
  for (const char* target : {"/index.html", "/", "/index.html?x=1#frag"}) {
    const auto res = get(target, host_, "gzip, deflate, br");
    EXPECT_EQ(res.result(), http::status::ok) << target;
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(res[http::field::content_encoding], "");  // the page is rewritten, so never sent stored
    EXPECT_EQ(res.body(), inject_bridge(kIndex));
    EXPECT_EQ(res.body().find(kToken), std::string::npos);
  }
}

TEST_F(ServerTest, AssetsDecompressedOrSentAsStoredBrotli) {
  const auto plain = get("/styles.css", host_, "gzip, deflate");
  EXPECT_EQ(plain.result(), http::status::ok);
  EXPECT_EQ(plain[http::field::content_type], "text/css; charset=utf-8");
  EXPECT_EQ(plain.body(), kCss);

  const auto br = get("/styles.css", host_, "gzip, deflate, br");
  EXPECT_EQ(br[http::field::content_encoding], "br");
  const Asset as_sent{"/styles.css", "", br.body(), kCss.size()};
  EXPECT_EQ(decompress_asset(as_sent).value_or(""), kCss);

  EXPECT_EQ(get("/styles.css", host_, "br;q=0, gzip").body(), kCss);
  EXPECT_EQ(get("/dist/main.js", host_)[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/dist/%6Dain.js", host_).body(), "export const x = 1;");

  const auto head = get("/styles.css", host_, "", http::verb::head);
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_length], std::to_string(kCss.size()));

  EXPECT_EQ(get("/nope.js", host_).result(), http::status::not_found);
  // Assets come from the table only; no spelling of a path reaches the file system.
  for (const char* target :
       {"/../index.html", "/%2e%2e/index.html", "/..%2Findex.html", "/%2E%2E%2Fstyles.css",
        "/dist/../index.html", "/dist/%2e%2e/styles.css", "//index.html", "/index.html%00",
        "/../../../../etc/passwd", "/%2e%2e%2f%2e%2e%2fetc%2fpasswd", "/.%2e/.%2e/etc/hosts",
        "/dist%5cmain.js", "/%"}) {
    EXPECT_EQ(get(target, host_).result(), http::status::not_found) << target;
  }
  EXPECT_EQ(get("/index.html", host_, "", http::verb::post).result(), http::status::method_not_allowed);
}

TEST_F(ServerTest, ForeignHostIsRefusedForAssetsAndSocket) {
  const std::string port = std::to_string(server_->port());
  EXPECT_EQ(get("/index.html", "localhost:" + port).result(), http::status::ok);
  for (const std::string& host :
       {std::string("evil.example:") + port, std::string("127.0.0.1"), std::string("127.0.0.1:1"),
        std::string("127.0.0.2:") + port, std::string("127.0.0.1:") + port + "0", std::string("")}) {
    EXPECT_EQ(get("/index.html", host).result(), http::status::forbidden) << host;
    EXPECT_EQ(open("/ipc", host, "http://" + host_, with_token(kToken)).second, 403u) << host;
  }
}

TEST_F(ServerTest, SocketNeedsTheTokenAndOurOrigin) {
  const std::string own = "http://" + host_;
  EXPECT_EQ(open("/ipc", host_, own, "").second, 403u);
  EXPECT_EQ(open("/ipc", host_, own, "selvane").second, 403u);
  EXPECT_EQ(open("/ipc", host_, own, with_token("")).second, 403u);
  EXPECT_EQ(open("/ipc", host_, own, with_token(std::string(64, 'b'))).second, 403u);
  EXPECT_EQ(open("/ipc", host_, own, with_token(kToken + "a")).second, 403u);
  EXPECT_EQ(open("/ipc", host_, own, "selvane, selvane-other-" + kToken).second, 403u);
  // The token is taken from the socket's header only, never from its URL.
  EXPECT_EQ(open("/ipc?token=" + kToken, host_, own, "selvane").second, 403u);
  for (const std::string& origin :
       {std::string(""), std::string("null"), std::string("http://evil.example"), "https://" + host_,
        std::string("http://127.0.0.1:1"), "http://" + host_ + ".evil"}) {
    EXPECT_EQ(open("/ipc", host_, origin, with_token(kToken)).second, 403u) << origin;
  }
  // The server answers the plain subprotocol, which a browser needs, and never echoes the token.
  websocket::response_type response;
  EXPECT_EQ(open("/ipc?x=1", host_, own, with_token(kToken), &response).second, 101u);
  EXPECT_EQ(response[http::field::sec_websocket_protocol], "selvane");
  EXPECT_EQ(open("/ipc", host_, own, " selvane-token-" + kToken + " ").second, 101u);
  EXPECT_EQ(open("/ipc", "localhost:" + std::to_string(server_->port()),
                 "http://localhost:" + std::to_string(server_->port()), with_token(kToken))
                .second,
            101u);
  EXPECT_EQ(get("/ipc", host_).result(), http::status::bad_request);
}

TEST_F(ServerTest, CallsAreAnsweredByIdWithResultOrErrorText) {
  auto s = open_ok();
  ASSERT_TRUE(s);
  write(*s, {{"id", 1}, {"cmd", "echo"}, {"args", {{"swcPath", "/a b.swc"}}}});
  EXPECT_EQ(read(*s), (json{{"id", 1}, {"ok", {{"swcPath", "/a b.swc"}}}}));
  write(*s, {{"id", 2}, {"cmd", "echo"}});  // no args: an empty object
  EXPECT_EQ(read(*s), (json{{"id", 2}, {"ok", json::object()}}));
  write(*s, {{"id", 3}, {"cmd", "nope_nope_nope"}, {"args", json::object()}});
  EXPECT_EQ(read(*s), (json{{"id", 3}, {"err", "Command nope_nope_nope not found"}}));
  write(*s, {{"id", 4}, {"cmd", "fail"}});
  EXPECT_EQ(read(*s), (json{{"id", 4}, {"err", "Failed: \"quoted\" \xef\xbf\xbd text"}}));
  write(*s, {{"id", 5}, {"cmd", 12}});
  EXPECT_EQ(read(*s), (json{{"id", 5}, {"err", "Malformed call: \"cmd\" must be a command name"}}));
  write(*s, {{"id", 6}, {"cmd", "throws"}});
  EXPECT_EQ(read(*s), (json{{"id", 6}, {"err", "handler broke"}}));
  // JSON without an id is no call and is skipped; the socket stays usable.
  write(*s, {{"cmd", "echo"}});
  write(*s, {{"id", "seven"}, {"cmd", "echo"}, {"args", {{"n", 7}}}});
  EXPECT_EQ(read(*s), (json{{"id", "seven"}, {"ok", {{"n", 7}}}}));
}

TEST_F(ServerTest, MalformedMessagesNeverBreakTheServer) {
  auto s = open_ok();
  ASSERT_TRUE(s);
  // Nested far deeper than any call: writing it back out would overflow the stack.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  s->ws.write(net::buffer(R"({"id":1,"cmd":"echo","args":{"a":)" + deep + "}}"));
  EXPECT_EQ(read(*s), (json{{"id", 1}, {"err", "Malformed call: nested more than 128 levels deep"}}));
  // An object that repeats a key reaches the commands marked, so that a record argument can refuse it.
  s->ws.write(net::buffer(std::string(R"({"id":9,"cmd":"echo","args":{"config":{"a":1,"b":[],"a":2}}})")));
  EXPECT_EQ(read(*s), (json{{"id", 9}, {"ok", {{"config", {{"a", 2}, {"b", json::array()}, {std::string("\0repeated key", 13), "a"}}}}}}));
  // Ids of every JSON kind are answered as sent; args that are no object reach the handler as sent.
  write(*s, {{"id", nullptr}, {"cmd", "echo"}, {"args", json::array({1, 2})}});
  EXPECT_EQ(read(*s), (json{{"id", nullptr}, {"ok", {1, 2}}}));
  write(*s, {{"id", 2.5}, {"cmd", "echo"}, {"args", 7}});
  EXPECT_EQ(read(*s), (json{{"id", 2.5}, {"ok", 7}}));
  // JSON that is no call is skipped.
  s->ws.write(net::buffer(std::string("[1,2,3]")));
  // A large call is carried whole.
  const std::string big(8 << 20, 'x');
  write(*s, {{"id", 4}, {"cmd", "echo"}, {"args", {{"imageData", big}}}});
  EXPECT_EQ(read(*s), (json{{"id", 4}, {"ok", {{"imageData", big}}}}));
}

// A call that is not valid JSON, or that repeats a member, is answered with the fault; the reply
// carries the call's id exactly as it was sent.
TEST_F(ServerTest, ACallThatIsNotValidIsAnsweredWithItsFault) {
  auto s = open_ok();
  ASSERT_TRUE(s);
  struct Case {
    std::string text;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"level":NaN}})",
       R"({"id":1,"err":"Malformed call: parse error at line 1, column 38: syntax error while parsing value - invalid literal; last read: '\"level\":N'"})"},
      {R"({"cmd":"echo","args":{"level":-Infinity},"id":2})",
       R"({"id":2,"err":"Malformed call: parse error at line 1, column 32: syntax error while parsing value - invalid number; expected digit after '-'; last read: '-I'"})"},
      {R"({"id":3,"cmd":"echo","args":{"level":1e309}})",
       R"({"id":3,"err":"Malformed call: number overflow parsing '1e309'"})"},
      {R"({"id":4,"cmd":"echo","args":{"level":"\udc00"}})",
       R"({"id":4,"err":"Malformed call: parse error at line 1, column 44: syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"\\udc00'"})"},
      {R"({"id":5,"cmd":"echo")",
       R"({"id":5,"err":"Malformed call: parse error at line 1, column 21: syntax error while parsing object - unexpected end of input; expected '}'"})"},
      {R"({"id":6,"cmd":"fail","cmd":"echo"})", R"({"id":6,"err":"Malformed call: duplicate field `cmd`"})"},
      {R"({"id":7,"id":8,"cmd":"echo"})", R"({"id":7,"err":"Malformed call: duplicate field `id`"})"},
      {R"({"id":9,"cmd":"echo","args":{"a":1},"args":{"a":2}})",
       R"({"id":9,"err":"Malformed call: duplicate field `args`"})"},
      {R"({"id":100000000000000000000000000000,"cmd":"echo","args":{}})",
       R"({"id":100000000000000000000000000000,"ok":{}})"},
      {R"({ "id" : "ten" , "cmd":"echo","args":{}})", R"({"id":"ten","ok":{}})"},
  };
  for (const Case& c : cases) {
    s->ws.text(true);
    s->ws.write(net::buffer(c.text));
    EXPECT_EQ(read_text(*s), c.reply) << c.text;
  }
}

// What is not JSON and shows no id may still be a call that waits: the channel is closed with 1007
// and the fault, after the replies already under way. The server serves the next connection.
TEST_F(ServerTest, WhatShowsNoIdClosesTheChannelWith1007) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  struct Case {
    std::string text;
    bool binary;
    std::string reason;
  };
  const Case cases[] = {
      {"not json", false,
       "Malformed call: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last "
       "read: 'no'"},
      {"", false,
       "Malformed call: parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', "},
      // The reader takes a NUL for the end of the text.
      {std::string("\x00\xff\x01", 3), true,
       "Malformed call: parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', "},
      {R"({"id":NaN,"cmd":"echo"})", false,
       "Malformed call: parse error at line 1, column 7: syntax error while parsing value - invalid literal; last "
       "read: '\"id\":N'"},
      // An id beyond the double range reads as no JSON number: the reply could not carry it.
      {R"({"id":1E400,"cmd":"echo"})", false, "Malformed call: number overflow parsing '1E400'"},
      {R"({"id":)" + deep + R"(,"cmd":"echo"})", false, "Malformed call: nested more than 128 levels deep"},
  };
  for (const Case& c : cases) {
    auto s = open_ok();
    ASSERT_TRUE(s);
    write(*s, {{"id", 1}, {"cmd", "echo"}, {"args", {{"before", true}}}});
    s->ws.binary(c.binary);
    s->ws.write(net::buffer(c.text));
    EXPECT_EQ(read(*s), (json{{"id", 1}, {"ok", {{"before", true}}}}));
    beast::flat_buffer buffer;
    beast::error_code ec;
    s->ws.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed) << c.text.substr(0, 40);
    EXPECT_EQ(s->ws.reason().code, websocket::close_code::bad_payload);
    EXPECT_EQ(std::string(s->ws.reason().reason.data(), s->ws.reason().reason.size()), c.reason);
  }
  auto s = open_ok();
  ASSERT_TRUE(s);
  write(*s, {{"id", 2}, {"cmd", "echo"}, {"args", {{"still", "serving"}}}});
  EXPECT_EQ(read(*s), (json{{"id", 2}, {"ok", {{"still", "serving"}}}}));
}

TEST_F(ServerTest, ManyConcurrentCallsEachGetTheirOwnReply) {
  auto s = open_ok();
  ASSERT_TRUE(s);
  constexpr int kCalls = 500;
  for (int i = 0; i < kCalls; ++i)
    write(*s, {{"id", i}, {"cmd", i % 3 == 0 ? "events" : "echo"}, {"args", {{"n", i}}}});
  std::vector<int> seen(kCalls, 0);
  for (int answered = 0; answered < kCalls;) {
    const json message = read(*s);
    if (message.contains("event")) continue;
    const int id = message.at("id").get<int>();
    ASSERT_TRUE(id >= 0 && id < kCalls);
    ++seen[static_cast<std::size_t>(id)];
    if (id % 3 == 0) {
      EXPECT_EQ(message.at("ok"), "done");
    } else {
      EXPECT_EQ(message.at("ok"), (json{{"n", id}}));
    }
    ++answered;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kCalls);
}

TEST_F(ServerTest, AReplyToAClientThatLeftIsDropped) {
  later_reply() = std::promise<desktop::ReplyFn>();
  auto future = later_reply().get_future();
  {
    auto s = open_ok();
    ASSERT_TRUE(s);
    write(*s, {{"id", 1}, {"cmd", "later"}});
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    s->ws.next_layer().close();  // gone without a closing handshake
  }
  desktop::ReplyFn reply = future.get();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  reply({true, "1"});
  reply({true, "2"});  // a second reply is ignored
  auto s = open_ok();
  ASSERT_TRUE(s);
  write(*s, {{"id", 2}, {"cmd", "echo"}, {"args", {{"still", "serving"}}}});
  EXPECT_EQ(read(*s), (json{{"id", 2}, {"ok", {{"still", "serving"}}}}));
}

TEST_F(ServerTest, EventsOfACommandArriveBeforeItsReply) {
  auto s = open_ok();
  ASSERT_TRUE(s);
  for (int round = 0; round < 20; ++round) {
    write(*s, {{"id", round}, {"cmd", "events"}});
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(read(*s), (json{{"event", "test-progress"}, {"payload", {{"step", i}}}})) << round;
    }
    EXPECT_EQ(read(*s), (json{{"id", round}, {"ok", "done"}}));
  }
}

// A page reloaded while a command runs has a channel of its own; the command's events reach it too,
// and a channel that left meanwhile is skipped.
TEST_F(ServerTest, EventsReachEveryOpenChannel) {
  auto caller = open_ok();
  auto left = open_ok();
  ASSERT_TRUE(caller && left);
  left->ws.next_layer().close();
  auto other = open_ok();
  ASSERT_TRUE(other);
  // The other channel is known to the server once it has answered a call of its own.
  write(*other, {{"id", 1}, {"cmd", "echo"}, {"args", {{"ready", true}}}});
  ASSERT_EQ(read(*other), (json{{"id", 1}, {"ok", {{"ready", true}}}}));
  write(*caller, {{"id", 7}, {"cmd", "events"}});
  for (int i = 1; i <= 3; ++i) {
    const json event = {{"event", "test-progress"}, {"payload", {{"step", i}}}};
    EXPECT_EQ(read(*caller), event);
    ASSERT_EQ(read_within(*other, std::chrono::seconds(5)), std::optional<json>(event)) << i;
  }
  EXPECT_EQ(read(*caller), (json{{"id", 7}, {"ok", "done"}}));
  // The reply stays with its caller: the next frame of the other channel answers its own call.
  write(*other, {{"id", 2}, {"cmd", "echo"}, {"args", {{"n", 2}}}});
  EXPECT_EQ(read(*other), (json{{"id", 2}, {"ok", {{"n", 2}}}}));
}

TEST_F(ServerTest, ListensOnlyOn127001) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  // 127.0.0.2 is loopback too, but a socket bound to 127.0.0.1 does not accept it.
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.2"), server_->port()), ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(server_->origin(), "http://" + host_);
}

// Another local process that holds many idle connections open (no request, no token), each re-opened
// as soon as the server drops it; it runs on its own thread until destroyed.
class Flood {
 public:
  Flood(std::uint16_t port, int connections)
      : endpoint_(net::ip::make_address("127.0.0.1"), port), slots_(static_cast<std::size_t>(connections)) {
    for (Slot& slot : slots_) open(slot);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Flood() {
    ioc_.stop();
    thread_.join();
  }

  // Waits until the server has dropped `count` of the connections, that is, until it is full and
  // making room; false when that does not come within two minutes.
  bool wait_for_drops(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return drops_ >= count; });
  }

 private:
  struct Slot {
    std::optional<tcp::socket> socket;
    std::optional<net::steady_timer> retry;
    char byte = 0;
  };

  void open(Slot& slot) {
    slot.socket.emplace(ioc_);
    slot.socket->async_connect(endpoint_, [this, &slot](beast::error_code ec) {
      if (ec) {
        // Out of descriptors or a full backlog: try again a little later.
        slot.retry.emplace(ioc_, std::chrono::milliseconds(10));
        slot.retry->async_wait([this, &slot](beast::error_code) { open(slot); });
        return;
      }
      slot.socket->async_read_some(net::buffer(&slot.byte, 1), [this, &slot](beast::error_code, std::size_t) {
        {
          std::lock_guard lock(mutex_);
          ++drops_;
        }
        changed_.notify_all();
        open(slot);
      });
    });
  }

  net::io_context ioc_;
  tcp::endpoint endpoint_;
  std::vector<Slot> slots_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int drops_ = 0;
};

// While another local process holds 1,100 idle connections, re-opened as the server drops them, the
// page still loads and opens its channel.
TEST_F(ServerTest, ThePageConnectsDuringAFloodOfIdleConnections) {
  // Each connection takes a descriptor on both ends in this one process.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int connections = static_cast<int>(std::min<rlim_t>(1100, (limit.rlim_cur - 200) / 2));
  ASSERT_GE(connections, 400);
  Flood flood(server_->port(), connections);
  ASSERT_TRUE(flood.wait_for_drops(connections));

  EXPECT_EQ(get("/index.html", host_).result(), http::status::ok);
  auto s = open_ok();
  ASSERT_TRUE(s);
  write(*s, {{"id", 1}, {"cmd", "echo"}, {"args", {{"page", "connected"}}}});
  EXPECT_EQ(read(*s), (json{{"id", 1}, {"ok", {{"page", "connected"}}}}));
}

// A client that sends calls and never reads the replies is no longer read from once its backlog is
// large: its writes stall instead of the server keeping every reply in memory.
TEST_F(ServerTest, AClientThatNeverReadsIsNoLongerRead) {
  auto s = open_ok();
  ASSERT_TRUE(s);
  constexpr int kCalls = 400;
  const std::string big(1 << 20, 'x');
  std::atomic<int> written{0};
  std::thread writer([&] {
    try {
      for (int i = 0; i < kCalls; ++i) {
        write(*s, {{"id", i}, {"cmd", "echo"}, {"args", {{"n", big}}}});
        ++written;
      }
    } catch (const std::exception&) {
      // The socket was shut down under the stalled write.
    }
  });
  int before = -1;
  for (int i = 0; i < 100 && written.load() != before; ++i) {
    before = written.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_LT(written.load(), kCalls);
  ::shutdown(s->ws.next_layer().native_handle(), SHUT_RDWR);
  writer.join();
  auto again = open_ok();
  ASSERT_TRUE(again);
  write(*again, {{"id", 1}, {"cmd", "echo"}, {"args", {{"still", "serving"}}}});
  EXPECT_EQ(read(*again), (json{{"id", 1}, {"ok", {{"still", "serving"}}}}));
}

TEST(Server, TakenPreferredPortFallsBackToAFreeOne) {
  Page page;
  auto first = Server::start({page.table(), kToken, test_handler, 0, 1});
  ASSERT_TRUE(first.has_value());
  auto second = Server::start({page.table(), kToken, test_handler, (*first)->port(), 1});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE((*second)->port(), (*first)->port());
  const auto port = (*first)->port();
  (*first)->stop();
  first->reset();
  auto third = Server::start({page.table(), kToken, test_handler, port, 1});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ((*third)->port(), port);
}

}  // namespace
}  // namespace selvane::shell
