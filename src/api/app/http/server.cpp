// The Beast/Asio side of the HTTP layer. One Session per connection reads requests on an
// I/O thread, hands each one to the worker pool (routing and handlers may block), and
// writes the answer back asynchronously. Nothing here blocks an I/O thread.
#include "http/server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/body_source.h"
#include "http/cors.h"
#include "http/url_codec.h"
#include "util/text.h"

namespace orlune::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using RawRequest = bhttp::request<bhttp::string_body>;

// How long a refused connection is drained after its answer before it is closed.
constexpr auto kLingerAfterRefusal = std::chrono::seconds(2);
// Pause after a failed accept before trying again.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

class Session;

// State shared by the server and its sessions. Member order matters: the io_context is
// destroyed before the session registry that abandoned sessions unregister from.
struct ServerCore {
  // cors is built from options.cors_origins after options has been moved in, which works because
  // options is declared first. At least one worker thread is created even when the option is zero.
  ServerCore(ServerOptions opts, Router r)
      : options(std::move(opts)),
        router(std::move(r)),
        cors(options.cors_origins),
        workers(std::max<std::size_t>(1, options.worker_threads)) {}

  ServerOptions options;
  Router router;
  CorsPolicy cors;
  // Set once by request_stop. After that, sessions read no new requests and responses turn off
  // keep-alive.
  std::atomic<bool> stopping{false};
  std::mutex sessions_mutex;
  std::condition_variable sessions_changed;
  // Keyed by raw pointer so the destructor can erase its own entry. The weak_ptr lets request_stop
  // reach live sessions without keeping them alive.
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  net::io_context ioc;
  net::thread_pool workers;

  // Runs on a worker thread; never throws.
  Response respond(Request& request) {
    try {
      // A CORS preflight is answered without routing. Every other response, including the router's
      // 404, 405 and 500, gets CORS headers afterwards.
      if (auto preflight = cors.preflight(request)) return std::move(*preflight);
      Response response = router.dispatch(request);
      cors.decorate(request, response);
      return response;
    } catch (...) {
      return Response::error(500, "Internal Server Error");
    }
  }
};

// Converts Beast's request into the route-facing Request. take_body moves the body out rather than
// copying it; refuse passes false because the body was never read. For target "/a%20b?x=1#f", path
// is "/a b" and query_params holds the pair for x.
Request to_request(RawRequest& raw, const std::string& remote_address, bool take_body) {
  Request request;
  request.method = std::string(raw.method_string());
  request.target = std::string(raw.target());
  std::string_view target(request.target);
  std::string_view without_fragment = target.substr(0, target.find('#'));
  std::size_t question = without_fragment.find('?');
  request.path = percent_decode(without_fragment.substr(0, question));
  if (question != std::string_view::npos) {
    request.query_params = parse_query_string(without_fragment.substr(question + 1));
  }
  for (const auto& field : raw) {
    // Headers are copied in wire order with duplicates kept, which is the list Request::header
    // scans.
    request.header_list.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.remote_address = remote_address;
  if (take_body) request.body = std::move(raw.body());
  return request;
}

// Framing headers are set below from the body kind and keep-alive state, so any route-supplied
// copy is dropped. Unlike Response::header, a bad name or value is skipped silently rather than
// thrown.
bool is_sendable_header(const std::string& name, const std::string& value) {
  if (name.empty() || iequals(name, "content-length") || iequals(name, "transfer-encoding") ||
      iequals(name, "connection")) {
    return false;
  }
  for (char c : name + value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return name.find(':') == std::string::npos;
}

template <class Body>
void fill_header(bhttp::response<Body>& message, const Response& response) {
  for (const auto& [name, value] : response.headers) {
    if (is_sendable_header(name, value)) message.insert(name, value);
  }
}

unsigned status_code_of(const Response& response) {
  // Only codes from 100 to 999 pass through; 0 or 1000, for example, goes out as 500.
  return response.status >= 100 && response.status <= 999 ? static_cast<unsigned>(response.status) : 500;
}

// A response whose body is still to be pulled from a BodySource, written piece by piece.
struct BodyPump {
  // The buffer_body's data pointer is aimed at chunk for each write, so chunk must stay unchanged
  // until that write completes. The serializer is created once, after the header is filled, and is
  // reused for every write.
  bhttp::response<bhttp::buffer_body> message;
  std::optional<bhttp::response_serializer<bhttp::buffer_body>> serializer;
  std::unique_ptr<BodySource> source;
  std::string chunk;
};

// A handler's answer, ready for the I/O thread: files are already open.
struct Prepared {
  Response response;
  std::unique_ptr<BodySource> source;
  std::uint64_t content_length = 0;
  bool has_length = false;  // a file: its size is the Content-Length
  bool streamed = false;    // a generator: length unknown
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // If remote_endpoint fails (the peer is already gone), remote_address_ stays empty. no_delay
  // turns off Nagle's algorithm so small responses are not held back.
  Session(tcp::socket socket, ServerCore& core) : stream_(std::move(socket)), core_(core) {
    beast::error_code ec;
    auto endpoint = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_address_ = endpoint.address().to_string();
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  // Runs on whichever thread drops the last reference, and wakes shutdown(), which waits for the
  // registry to empty.
  ~Session() {
    std::lock_guard lock(core_.sessions_mutex);
    core_.sessions.erase(this);
    core_.sessions_changed.notify_all();
  }

  void start() {
    {
      std::lock_guard lock(core_.sessions_mutex);
      // Registered before the first read so request_stop can find the session. weak_from_this
      // needs the session to be owned by a shared_ptr already, so start must follow make_shared.
      core_.sessions.emplace(this, weak_from_this());
    }
    // The socket's executor is the per-connection strand made in accept, so this session's
    // handlers never run concurrently.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_for_request(true); });
  }

  // Posted to every session when the server stops: connections waiting between requests close.
  void on_server_stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      // Only a session waiting between requests closes at once. One mid-request finishes its
      // response and then closes, because send turns keep-alive off once stopping is set.
      if (self->idle_) self->close_now();
    });
  }

 private:
  std::chrono::seconds read_timeout() const { return std::chrono::seconds(core_.options.read_timeout_seconds); }

  void wait_for_request(bool first) {
    // Checked before every new request, so a stop requested during a response ends the connection
    // after that response.
    if (core_.stopping) return close_now();
    // Bytes left over from a pipelined request are parsed straight away instead of waiting on the
    // socket.
    if (buffer_.size() > 0) return read_header();
    idle_ = true;
    // A new connection gets read_timeout for its first bytes; a kept-alive one may sit idle for
    // idle_timeout_seconds.
    stream_.expires_after(first ? read_timeout() : std::chrono::seconds(core_.options.idle_timeout_seconds));
    // A first piece is read by hand, without the parser, so the session counts as idle (and
    // on_server_stop can close it) while nothing has arrived.
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->idle_ = false;
      self->buffer_.commit(n);
      if (ec) return self->close_now();
      self->read_header();
    });
  }

  void read_header() {
    idle_ = false;
    // A fresh parser for each request, since a Beast parser handles a single message.
    parser_.emplace();
    // Clamped because header_limit takes a 32-bit value while the option is a size_t.
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(core_.options.max_header_bytes, UINT32_MAX)));
    parser_->body_limit(core_.options.max_body_bytes);
    stream_.expires_after(read_timeout());  // the whole header block must arrive in time
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec) return self->on_read_error(ec);
                               self->after_header();
                             });
  }

  void after_header() {
    auto& header = parser_->get();
    auto expect = header[bhttp::field::expect];
    // 100 Continue is sent only when the client asked for it and body bytes are still expected.
    // trim and iequals accept a value such as " 100-Continue ".
    if (!parser_->is_done() && iequals(trim(expect), "100-continue")) {
      // Written as raw bytes outside the response serializer. It is static so the buffer outlives
      // the asynchronous write.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(read_timeout());
      net::async_write(stream_, net::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->close_now();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  // The body arrives in pieces; the timeout restarts with each one, so only a client that
  // stops sending is cut off, not one with a large upload.
  void read_body() {
    if (parser_->is_done()) return dispatch_request();
    stream_.expires_after(read_timeout());
    bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->on_read_error(ec);
      self->read_body();
    });
  }

  void on_read_error(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return refuse(431, "Request header fields too large");
    if (ec == bhttp::error::body_limit) return refuse(413, "Request body too large");
    // Errors outside Beast's HTTP category (socket errors, the timeout) and a client closing
    // mid-message get no answer; only malformed HTTP gets a 400.
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category()) {
      return close_now();  // the client went away or timed out
    }
    refuse(400, "Bad Request");
  }

  void dispatch_request() {
    RawRequest& raw = parser_->get();
    // Read before the parser is reset, because send needs the client's keep-alive wish and HTTP
    // version after the raw message is gone.
    request_keep_alive_ = raw.keep_alive();
    request_version_ = raw.version();
    head_ = raw.method() == bhttp::verb::head;
    auto request = std::make_shared<Request>(to_request(raw, remote_address_, true));
    // Frees the raw message; the next request gets a new parser in read_header.
    parser_.reset();
    // Routing and handlers run on the worker pool, and the result is posted back to this session's
    // strand so all socket work stays on the I/O side. No read starts in the meantime, so requests
    // on one connection are answered in order.
    net::post(core_.workers, [self = shared_from_this(), request] {
      // Prepared is held in a shared_ptr because the posted lambda must be copyable and Prepared
      // holds a unique_ptr.
      auto prepared = std::make_shared<Prepared>(prepare(self->core_.respond(*request)));
      net::post(self->stream_.get_executor(), [self, prepared] { self->send(std::move(*prepared)); });
    });
  }

  // Worker side: opens files and wraps generators so the I/O thread only moves bytes.
  static Prepared prepare(Response response) {
    Prepared prepared;
    // Opening the file here keeps disk access off the I/O thread. If the file is gone by now, the
    // 404 keeps only the CORS and Vary headers from the original response.
    if (auto* file = std::get_if<FileBody>(&response.body)) {
      auto source = FileSource::open(file->path);
      if (!source) {
        Response missing = Response::error(404, "Not Found");
        for (auto& [name, value] : response.headers) {
          if (starts_with(to_lower(name), "access-control-") || iequals(name, "vary")) {
            missing.headers.emplace_back(name, value);
          }
        }
        prepared.response = std::move(missing);
        return prepared;
      }
      prepared.content_length = source->size();
      prepared.has_length = true;
      prepared.source = std::move(source);
      // The variant is reset to an empty string so send_in_memory can always read a string body.
      response.body = std::string();
    } else if (auto* stream = std::get_if<StreamBody>(&response.body)) {
      prepared.source = std::make_unique<GeneratorSource>(std::move(*stream));
      prepared.streamed = true;
      response.body = std::string();
    }
    prepared.response = std::move(response);
    return prepared;
  }

  void send(Prepared prepared) {
    // A stop requested while the handler ran makes this the connection's last response.
    keep_alive_ = request_keep_alive_ && !core_.stopping;
    const unsigned status = status_code_of(prepared.response);
    // HEAD responses and in-memory bodies go out in one message. A HEAD request's file or
    // generator is released unread, and its clean-up still runs on a worker.
    if (head_ || !prepared.source) {
      if (prepared.source) release_source(std::move(prepared.source));
      return send_in_memory(prepared, status);
    }
    auto pump = std::make_shared<BodyPump>();
    pump->message.result(status);
    pump->message.version(request_version_);
    fill_header(pump->message, prepared.response);
    // A file has a known size, and a generator goes out chunked on HTTP/1.1. HTTP/1.0 has no
    // chunked encoding, so there the body runs until the connection closes.
    if (prepared.has_length) {
      pump->message.content_length(prepared.content_length);
    } else if (request_version_ >= 11) {
      pump->message.chunked(true);
    } else {
      keep_alive_ = false;  // HTTP/1.0: the end of the connection ends the body
    }
    pump->message.keep_alive(keep_alive_);
    // A null data pointer with more=true lets the serializer write only the header now;
    // write_chunk supplies the body pieces later.
    pump->message.body().data = nullptr;
    pump->message.body().more = true;
    pump->source = std::move(prepared.source);
    pump->serializer.emplace(pump->message);
    stream_.expires_after(read_timeout());
    bhttp::async_write_header(stream_, *pump->serializer,
                              [self = shared_from_this(), pump](beast::error_code ec, std::size_t) {
                                if (ec) return self->abort_pump(pump);
                                self->pull_chunk(pump);
                              });
  }

  void send_in_memory(Prepared& prepared, unsigned status) {
    auto& text = std::get<std::string>(prepared.response.body);
    // 1xx, 204 and 304 responses carry no body, so their text is dropped, and HEAD gets no
    // Content-Length for them.
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (head_) {
      auto message = std::make_shared<bhttp::response<bhttp::empty_body>>(static_cast<bhttp::status>(status),
                                                                            request_version_);
      fill_header(*message, prepared.response);
      message->keep_alive(keep_alive_);
      // HEAD gets the Content-Length the GET would have had: the file size or the text length. A
      // streamed body's length is unknown, so none is sent.
      if (!bodiless && !prepared.streamed) {
        message->set(bhttp::field::content_length,
                     std::to_string(prepared.has_length ? prepared.content_length : text.size()));
      }
      return write_message(message);
    }
    auto message =
        std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(status), request_version_);
    fill_header(*message, prepared.response);
    if (!bodiless) message->body() = std::move(text);
    message->keep_alive(keep_alive_);
    // Sets Content-Length from the body and the Connection header from keep_alive.
    message->prepare_payload();
    write_message(message);
  }

  template <class Message>
  void write_message(std::shared_ptr<Message> message) {
    stream_.expires_after(read_timeout());
    // The message is captured in the completion handler so it outlives the asynchronous write.
    bhttp::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
      if (ec) return self->close_now();
      self->after_response();
    });
  }

  void pull_chunk(std::shared_ptr<BodyPump> pump) {
    // next() may block, so it runs on a worker, and the chunk or the fact of an exception is
    // carried back to the strand. One pull runs at a time: the next starts only after the previous
    // chunk is written.
    net::post(core_.workers, [self = shared_from_this(), pump] {
      std::optional<std::string> chunk;
      bool failed = false;
      try {
        chunk = pump->source->next();
      } catch (...) {
        failed = true;
      }
      net::post(self->stream_.get_executor(), [self, pump, chunk = std::move(chunk), failed]() mutable {
        if (failed) return self->abort_pump(pump);
        self->write_chunk(pump, std::move(chunk));
      });
    });
  }

  void write_chunk(std::shared_ptr<BodyPump> pump, std::optional<std::string> chunk) {
    auto& body = pump->message.body();
    // An empty chunk has nothing to write, so the next one is pulled at once.
    if (chunk && chunk->empty()) return pull_chunk(pump);
    if (chunk) {
      pump->chunk = std::move(*chunk);
      body.data = pump->chunk.data();
      body.size = pump->chunk.size();
      body.more = true;
    } else {
      // End of stream: the source is released before the final write, which finishes the body (the
      // terminating chunk when chunked).
      release_source(std::move(pump->source));
      body.data = nullptr;
      body.size = 0;
      body.more = false;
    }
    const bool last = !chunk;
    stream_.expires_after(read_timeout());
    bhttp::async_write(stream_, *pump->serializer,
                       [self = shared_from_this(), pump, last](beast::error_code ec, std::size_t) {
                         // need_buffer is Beast's signal that the serializer has used this buffer
                         // and wants the next one, not a failure.
                         if (ec == bhttp::error::need_buffer) ec = {};
                         if (ec) return self->abort_pump(pump);
                         if (last) return self->after_response();
                         self->pull_chunk(pump);
                       });
  }

  // The client went away (or the body failed) mid-response: the connection cannot be reused.
  void abort_pump(const std::shared_ptr<BodyPump>& pump) {
    // The source may already have been released if the final write failed.
    if (pump->source) release_source(std::move(pump->source));
    close_now();
  }

  // Clean-up of a body source may block (generators' on_close), so it runs on a worker.
  void release_source(std::unique_ptr<BodySource> source) {
    // Converted to a shared_ptr so the posted lambda is copyable.
    std::shared_ptr<BodySource> shared(std::move(source));
    net::post(core_.workers, [shared] { shared->close(); });
  }

  void after_response() {
    if (!keep_alive_) return close_now();  // the request was read whole: nothing left unread
    // Goes back to waiting under the idle timeout; leftover pipelined bytes in buffer_ are parsed
    // first.
    wait_for_request(false);
  }

  // Answers a request that will not be read to its end and closes the connection.
  void refuse(unsigned status, const std::string& detail) {
    Response response = Response::error(static_cast<int>(status), detail);
    // Only a parsed header block provides an Origin to match, as for a 413 raised while the body
    // is read. A 431 or a malformed header gets no CORS headers.
    if (parser_ && parser_->is_header_done()) {
      Request request = to_request(parser_->get(), remote_address_, false);
      core_.cors.decorate(request, response);
    }
    parser_.reset();
    // Always sent as HTTP/1.1 with Connection: close, because the request's version may never have
    // been parsed.
    auto message = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(status), 11);
    fill_header(*message, response);
    message->body() = std::move(std::get<std::string>(response.body));
    message->keep_alive(false);
    message->prepare_payload();
    stream_.expires_after(read_timeout());
    bhttp::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
      if (ec) return self->close_now();
      self->close_after_refusal();
    });
  }

  // Half-closes and drains what the client still sends for a moment, so the client reads
  // our answer instead of a connection reset caused by unread data.
  void close_after_refusal() {
    beast::error_code ec;
    // Closing only the sending side lets the answer reach the client while this side keeps
    // reading.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close_now();
    // drain never resets the expiry, so the drain ends after kLingerAfterRefusal at most, or
    // sooner if the client closes.
    stream_.expires_after(kLingerAfterRefusal);
    drain();
  }

  void drain() {
    // Received bytes are discarded; clearing keeps the buffer from growing.
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close_now();
      self->drain();
    });
  }

  void close_now() {
    // No longer idle, so a later on_server_stop does nothing.
    idle_ = false;
    beast::error_code ec;
    // Shutdown errors, for example on a socket that is no longer connected, are ignored. close
    // follows either way and cancels pending operations, whose handlers then drop their
    // references.
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  ServerCore& core_;
  beast::flat_buffer buffer_;
  // Engaged only from read_header until dispatch_request or refuse resets it.
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_address_;
  // True only while waiting for the first bytes of a request.
  bool idle_ = false;
  bool head_ = false;
  bool request_keep_alive_ = false;
  bool keep_alive_ = false;
  // Beast encodes versions as major*10+minor: 11 is HTTP/1.1 and 10 is HTTP/1.0.
  unsigned request_version_ = 11;
};

}  // namespace

struct Server::Impl {
  // The acceptor, signal set and retry timer all live on one strand, so they are never touched
  // concurrently. The work guard keeps io_context::run from returning while no operation is
  // pending.
  Impl(ServerOptions options, Router router)
      : core(std::move(options), std::move(router)),
        control(net::make_strand(core.ioc)),
        acceptor(control),
        signals(control),
        retry_timer(control),
        work_guard(net::make_work_guard(core.ioc)) {}

  ServerCore core;
  net::strand<net::io_context::executor_type> control;  // serialises acceptor, signals and timer
  tcp::acceptor acceptor;
  net::signal_set signals;
  net::steady_timer retry_timer;
  net::executor_work_guard<net::io_context::executor_type> work_guard;
  std::vector<std::thread> io_threads;
  unsigned short bound_port = 0;

  std::mutex state_mutex;
  std::condition_variable stop_requested;
  std::mutex shutdown_mutex;
  bool shut_down = false;

  void accept() {
    // Each accepted socket gets its own strand, which becomes the session's executor.
    acceptor.async_accept(net::make_strand(core.ioc), [this](beast::error_code ec, tcp::socket socket) {
      // After a stop the loop ends without re-arming, and a socket accepted in that window is
      // dropped.
      if (core.stopping || !acceptor.is_open()) return;
      if (ec) {  // e.g. out of file descriptors: try again shortly instead of spinning
        retry_timer.expires_after(kAcceptRetryDelay);
        retry_timer.async_wait([this](beast::error_code) {
          if (!core.stopping) accept();
        });
        return;
      }
      // The session keeps itself alive through shared_from_this captures in its pending handlers;
      // the temporary shared_ptr goes away after start.
      std::make_shared<Session>(std::move(socket), core)->start();
      accept();
    });
  }

  // Non-blocking; safe from any thread, the signal handler included.
  void request_stop() {
    // exchange lets only the first caller do the work; later calls return at once.
    if (core.stopping.exchange(true)) return;
    // Runs on the control strand, which owns the acceptor, the timer and the signal set.
    net::post(control, [this] {
      beast::error_code ec;
      acceptor.close(ec);
      retry_timer.cancel();
      signals.cancel(ec);
      std::vector<std::shared_ptr<Session>> open_sessions;
      {
        std::lock_guard lock(core.sessions_mutex);
        // The weak_ptr fails to lock for a session whose destructor is running but has not yet
        // erased its entry.
        for (auto& [raw, weak] : core.sessions) {
          if (auto session = weak.lock()) open_sessions.push_back(std::move(session));
        }
      }
      // Released outside the lock: dropping the last reference unregisters the session.
      for (auto& session : open_sessions) session->on_server_stop();
    });
    // Notifying under the same mutex that wait() holds while it checks stopping means the wake-up
    // cannot be lost.
    std::lock_guard lock(state_mutex);
    stop_requested.notify_all();
  }

  void shutdown() {
    // shutdown_mutex lets the teardown run only once, whether it comes from stop, wait or the
    // destructor; a second caller blocks until the first has finished.
    std::lock_guard shutdown_lock(shutdown_mutex);
    if (shut_down) return;
    shut_down = true;
    request_stop();
    {
      std::unique_lock lock(core.sessions_mutex);
      // Waits up to shutdown_grace_seconds for every session to be destroyed. Sessions still open
      // after that are cut off when the io_context stops.
      core.sessions_changed.wait_for(lock, std::chrono::seconds(core.options.shutdown_grace_seconds),
                                     [this] { return core.sessions.empty(); });
    }
    // Dropping the guard lets run() return once no work is left, and stop() ends it even while
    // sessions are still pending.
    work_guard.reset();
    core.ioc.stop();
    for (auto& thread : io_threads) thread.join();
    io_threads.clear();
    core.workers.join();
  }
};

Server::Server(ServerOptions options, Router router)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(router))) {}

// Destroying a Server stops it; the shut_down flag makes this a no-op after an earlier stop or
// wait.
Server::~Server() { stop(); }

void Server::start() {
  auto& impl = *impl_;
  tcp::resolver resolver(impl.core.ioc);
  // passive resolves an address for binding, and numeric_service treats the port as a number. Only
  // the first endpoint is used, and resolve, bind and listen errors throw.
  auto endpoints = resolver.resolve(impl.core.options.host, std::to_string(impl.core.options.port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service);
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  impl.acceptor.open(endpoint.protocol());
  impl.acceptor.set_option(net::socket_base::reuse_address(true));
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen(net::socket_base::max_listen_connections);
  // Read back so that port 0 in the options yields the port the OS chose.
  impl.bound_port = impl.acceptor.local_endpoint().port();
  // The first accept is queued before the I/O threads start, so it is waiting when run begins.
  impl.accept();
  const std::size_t threads = std::max<std::size_t>(1, impl.core.options.io_threads);
  for (std::size_t i = 0; i < threads; ++i) {
    // impl is captured by reference; shutdown joins these threads before impl is destroyed.
    impl.io_threads.emplace_back([&impl] { impl.core.ioc.run(); });
  }
}

void Server::wait() {
  {
    std::unique_lock lock(impl_->state_mutex);
    // Blocks until request_stop runs, whether from a signal, stop() or another thread, then tears
    // the server down.
    impl_->stop_requested.wait(lock, [this] { return impl_->core.stopping.load(); });
  }
  impl_->shutdown();
}

void Server::stop() { impl_->shutdown(); }

void Server::install_signal_handlers() {
  auto& impl = *impl_;
  impl.signals.add(SIGINT);
  impl.signals.add(SIGTERM);
  // Waits for one signal only, and the handler runs on an I/O thread. A wait cancelled by
  // request_stop arrives with an error and is ignored.
  impl.signals.async_wait([&impl](beast::error_code ec, int) {
    if (!ec) impl.request_stop();
  });
}

// 0 until start has bound the acceptor.
unsigned short Server::port() const { return impl_->bound_port; }

}  // namespace orlune::http
