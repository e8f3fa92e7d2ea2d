// The HTTP and WebSocket side of --serve, on Boost.Beast. Everything runs
// on one io_context on the main thread, the host's thread, so a page's
// message reaches the host with no lock and in the order it came.
#include "serve.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "files.hpp"
#include "outbox.hpp"

namespace tavlin_serve {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t head_limit = 8 * 1024;
constexpr std::size_t message_limit = 1024 * 1024;
// A page that reads nothing while the session goes on is let go once this
// much waits for it.
constexpr std::size_t backlog_limit = 64 * 1024 * 1024;
// Connections that have shown this run's token: the pages' WebSockets and
// the HTTP connections their files come over.
constexpr std::size_t connection_limit = 64;
constexpr auto idle_request = std::chrono::seconds(30);
// Connections that have not shown it yet. Anyone on the machine can open
// them, so they have slots of their own that the pages' never lend to, a
// head that must be whole within seconds, and when all are taken the
// oldest goes to make room: a stranger loses its slot only once sixteen
// newer ones have come, and a page's connection, which sends its head at
// once, has shown the token long before.
constexpr std::size_t stranger_limit = 16;
constexpr auto stranger_head = std::chrono::seconds(5);

struct Config {
    int port = 0;
    std::string token;
    std::string web;   // the page's files
    std::string font;  // the face the boxes' text is drawn in
    std::string root;  // the starting directory, for /files/
};

// Beast of this Boost speaks boost::string_view.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bv(std::string_view s) { return {s.data(), s.size()}; }

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool same_secret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX decoded; nothing when a % is not followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        int hi = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The value of one key of a query ("a=1&token=T"), or of a cookie header
// ("x=1; tavlin-token=T").
std::optional<std::string_view> find_pair(std::string_view list, std::string_view key, char separator)
{
    while (!list.empty()) {
        std::size_t end = list.find(separator);
        std::string_view item = list.substr(0, end);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=')
            return item.substr(key.size() + 1);
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return std::nullopt;
}

struct ContentType {
    std::string_view extension;
    std::string_view type;
};
constexpr ContentType content_types[] = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
    {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
    {".ttf", "font/ttf"}, {".otf", "font/otf"}, {".woff", "font/woff"}, {".woff2", "font/woff2"},
    {".wav", "audio/wav"}, {".aif", "audio/aiff"}, {".aiff", "audio/aiff"}, {".flac", "audio/flac"},
    {".txt", "text/plain; charset=utf-8"},
};

std::string_view content_type(std::string_view name)
{
    std::string low = lower(name);
    for (const ContentType &c : content_types)
        if (low.size() > c.extension.size() && low.ends_with(c.extension))
            return c.type;
    return "application/octet-stream";
}

// A page's sound file is a few megabytes; this is far more than any.
constexpr off_t largest_file = 512 * 1024 * 1024;

// A regular file's contents, or nothing.
std::optional<std::string> read_file(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest_file)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(out).str();
}

// A path under /web/: words of letters, digits, '.', '-' and '_', not
// starting with '.', joined by '/'.
bool plain_web_path(std::string_view p)
{
    if (p.empty())
        return false;
    bool word_start = true;
    for (char c : p) {
        if (c == '/') {
            if (word_start)
                return false;
            word_start = true;
            continue;
        }
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.';
        if (!plain || (word_start && c == '.'))
            return false;
        word_start = false;
    }
    return !word_start;
}

// The page's files: installed beside the program (web/ next to it), else
// those of the source tree it was built from.
std::string web_directory()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir.resize(dir.rfind('/') + 1);
        struct stat st;
        if (stat((dir + "web/index.html").c_str(), &st) == 0)
            return dir + "web";
    }
    return TAVLIN_WEB_DIR;
}

class Server;
class Connection;

// An address as a URL's host writes it: IPv6 in brackets, and an IPv4
// address that came mapped into IPv6 as the IPv4 one.
std::string address_literal(net::ip::address a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
    return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

// Why a page's WebSocket ended, for the line on standard error; empty for
// an end nobody need hear of: the page closed it as the protocol says (a
// reload, a tab closed), or this server closed it itself.
std::string why_it_ended(beast::error_code ec)
{
    if (ec == websocket::error::closed || ec == net::error::operation_aborted)
        return {};
    if (ec == net::error::eof)
        return "the page's end closed the connection without closing the WebSocket";
    if (ec == net::error::connection_reset)
        return "the connection was reset";
    // Beast's suggested server timeout: a ping after 150 s of silence, and
    // the end 150 s later.
    if (ec == beast::error::timeout)
        return "it answered nothing for 300 s, pings included";
    if (ec == websocket::error::message_too_big)
        return "it sent a message over the " + std::to_string(message_limit >> 20) + " MiB limit (closed with 1009)";
    if (ec == websocket::error::bad_frame_payload)
        return "it sent text that is not UTF-8 (closed with 1007)";
    return ec.message();
}

// Where every connection counts itself. Shared with every connection, which
// may outlive the server: what the io_context still holds when it ends goes
// after the server.
struct Slots {
    std::size_t known = 0;                           // pages included
    std::list<std::weak_ptr<Connection>> strangers;  // oldest first
};

// One page's WebSocket.
class Page : public Peer, public std::enable_shared_from_this<Page> {
public:
    Page(tcp::socket socket, Server &server);
    void start(http::request<http::string_body> request);
    void send(Message m) override { queue(std::move(m), false); }
    void event(Message m) override { queue(std::move(m), true); }
    void paint(int box, Message m) override;
    void batch_events(bool on) override { outbox_.batch_events(on); }
    void close();

private:
    void read();
    void queue(Message m, bool event);
    void write();
    void give_up();
    // Lets the page go; `why`, when not empty, is said on standard error.
    void drop(const std::string &why);
    void say_dropped(const std::string &why);

    websocket::stream<beast::tcp_stream> ws_;
    std::string peer_;  // its address, taken while the socket still has one
    Server &server_;  // used only while the io_context runs
    std::shared_ptr<Slots> slots_;
    beast::flat_buffer buffer_;
    Outbox outbox_;
    Message writing_;
    bool joined_ = false;
    bool left_ = false;  // the hub no longer knows it
    bool gone_ = false;  // nothing more is queued or read
    bool told_ = false;  // its line on standard error is written
};

class Server {
public:
    Server(net::io_context &io, Hub &hub, Config config) : io_(io), hub_(hub), config_(std::move(config)), acceptor_(io) {}

    bool listen(const std::string &address, std::string *error);
    int port() const { return port_; }
    void stop();

    net::io_context &io() { return io_; }
    Hub &hub() { return hub_; }
    const Config &config() const { return config_; }
    void adopt(const std::shared_ptr<Page> &p) { pages_.insert(p); }
    void forget(const std::shared_ptr<Page> &p) { pages_.erase(p); }
    const std::shared_ptr<Slots> &slots() const { return slots_; }
    bool stopping() const { return stopping_; }

private:
    void accept();

    net::io_context &io_;
    Hub &hub_;
    Config config_;
    tcp::acceptor acceptor_;
    int port_ = 0;
    std::set<std::shared_ptr<Page>> pages_;
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
    bool stopping_ = false;
};

// One HTTP connection, until it is upgraded or closed.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Server &server) : stream_(std::move(socket)), server_(server), slots_(server.slots())
    {
    }
    ~Connection();
    void start();
    // Closes a stranger whose slot the server has taken back.
    void evict();

private:
    using Response = http::response<http::string_body>;

    void read();
    void respond(const http::request<http::string_body> &request);
    Response answer(http::status status, std::string body, std::string_view type = "text/plain; charset=utf-8");
    void write(Response response, bool close);
    bool allowed_host(std::string_view host) const;
    std::optional<std::string> refusal(const http::request<http::string_body> &request, http::status *status);
    std::chrono::seconds deadline() const { return standing_ == Standing::stranger ? stranger_head : idle_request; }

    enum class Standing { stranger, known, evicted };

    beast::tcp_stream stream_;
    Server &server_;  // used only while the io_context runs
    std::shared_ptr<Slots> slots_;
    Standing standing_ = Standing::stranger;
    std::list<std::weak_ptr<Connection>>::iterator place_;  // among the strangers
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    unsigned version_ = 11;
};

bool Connection::allowed_host(std::string_view host) const
{
    std::string port = ":" + std::to_string(server_.port());
    std::string h = lower(host);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
        if (h == std::string(name) + port)
            return true;
    // An address given with --bind is reached by its number: a name could
    // be anyone's (DNS rebinding), the address this connection came in on
    // is ours.
    beast::error_code ec;
    tcp::endpoint local = beast::get_lowest_layer(stream_).socket().local_endpoint(ec);
    if (ec)
        return false;
    return h == lower(address_literal(local.address())) + port;
}

void Connection::start()
{
    slots_->strangers.push_back(weak_from_this());
    place_ = std::prev(slots_->strangers.end());
    // A stranger's deadline runs from the moment it came, not from its
    // last byte: a head sent a byte at a time gets no longer.
    stream_.expires_after(stranger_head);
    read();
}

Connection::~Connection()
{
    if (standing_ == Standing::stranger)
        slots_->strangers.erase(place_);
    else if (standing_ == Standing::known)
        --slots_->known;
}

void Connection::evict()
{
    slots_->strangers.erase(place_);
    standing_ = Standing::evicted;
    stream_.close();
}

void Connection::read()
{
    parser_.emplace();
    parser_->header_limit(head_limit);
    parser_->body_limit(head_limit);
    if (standing_ == Standing::known)
        stream_.expires_after(idle_request);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec == http::error::header_limit || ec == http::error::body_limit) {
            self->write(self->answer(http::status::request_header_fields_too_large, "the request is too large\n"),
                        true);
            return;
        }
        if (ec) {
            if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::operation_aborted) {
                self->write(self->answer(http::status::bad_request, "bad request\n"), true);
                return;
            }
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        if (self->server_.stopping())
            return;
        self->respond(self->parser_->get());
    });
}

Connection::Response Connection::answer(http::status status, std::string body, std::string_view type)
{
    Response r{status, version_};
    r.set(http::field::content_type, bv(type));
    r.set(http::field::cache_control, "no-store");
    r.set("X-Content-Type-Options", "nosniff");
    r.set("X-Frame-Options", "DENY");
    r.set("Referrer-Policy", "no-referrer");
    r.body() = std::move(body);
    r.prepare_payload();
    return r;
}

void Connection::write(Response response, bool close)
{
    response.keep_alive(!close);
    auto owned = std::make_shared<Response>(std::move(response));
    stream_.expires_after(deadline());
    http::async_write(stream_, *owned, [self = shared_from_this(), owned, close](beast::error_code ec, std::size_t) {
        if (ec || close) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        self->read();
    });
}

// Browsers keep cookies apart by host, not by port: the port is in the name
// so that two sessions on one host do not take each other's.
std::string cookie_name(int port) { return "tavlin-token-" + std::to_string(port); }

// Why a request may not have what it asks for, and the status that says
// so; nothing when it may.
std::optional<std::string> Connection::refusal(const http::request<http::string_body> &request, http::status *status)
{
    *status = http::status::bad_request;
    for (std::string_view name : {"Host", "Origin", "Cookie", "Sec-Fetch-Site"})
        if (request.count(bv(name)) > 1)
            return "bad request: two " + std::string(name) + " fields";
    *status = http::status::forbidden;
    if (!allowed_host(sv(request[http::field::host])))
        return "forbidden: the Host is not this server's";
    bool has_origin = request.find(http::field::origin) != request.end();
    if (has_origin) {
        std::string_view origin = sv(request[http::field::origin]);
        if (!origin.starts_with("http://") || !allowed_host(origin.substr(7)))
            return "forbidden: the Origin is not this server's";
    }
    std::string_view target = sv(request.target());
    std::size_t question = target.find('?');
    std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    std::optional<std::string_view> token = find_pair(query, "token", '&');
    if (!token) {
        // The cookie comes with whatever the browser fetches from this
        // host, for any page that asks: it counts only for this server's
        // own page, or for an address the user typed. Browsers say which
        // in Sec-Fetch-Site, except on a WebSocket's handshake, which has
        // the Origin instead (found ours above). A request that says
        // neither could be anyone's.
        std::string site = lower(sv(request["Sec-Fetch-Site"]));
        if (site != "same-origin" && site != "none" && !(site.empty() && has_origin))
            return "forbidden: the address needs this run's token (its cookie counts only on this server's own page)";
        token = find_pair(sv(request[http::field::cookie]), cookie_name(server_.port()), ';');
    }
    if (!token || !same_secret(*token, server_.config().token))
        return "forbidden: the address needs this run's token";
    return std::nullopt;
}

void Connection::respond(const http::request<http::string_body> &request)
{
    version_ = request.version();
    const Config &config = server_.config();
    auto refuse = [&](http::status status, std::string why) { write(answer(status, std::move(why) + "\n"), true); };

    http::status status;
    if (std::optional<std::string> why = refusal(request, &status))
        return refuse(status, std::move(*why));
    if (standing_ == Standing::stranger) {
        if (slots_->known >= connection_limit)
            return refuse(http::status::service_unavailable, "too many connections: close a page and try again");
        slots_->strangers.erase(place_);
        standing_ = Standing::known;
        ++slots_->known;
    }
    std::string_view target = sv(request.target());
    std::string_view path = target.substr(0, target.find('?'));
    if (request.method() != http::verb::get)
        return refuse(http::status::method_not_allowed, "only GET is served");

    if (path == "/ws") {
        if (!websocket::is_upgrade(request))
            return refuse(http::status::bad_request, "this address is the session's WebSocket");
        if (server_.stopping())
            return;
        auto page = std::make_shared<Page>(stream_.release_socket(), server_);
        server_.adopt(page);
        page->start(parser_->release());
        return;
    }
    if (path == "/" || path == "/index.html") {
        std::optional<std::string> body = read_file(config.web + "/index.html");
        if (!body)
            return refuse(http::status::not_found, "the page's files are not there: " + config.web);
        Response r = answer(http::status::ok, std::move(*body), "text/html; charset=utf-8");
        r.set(http::field::set_cookie,
              cookie_name(server_.port()) + "=" + config.token + "; HttpOnly; SameSite=Strict; Path=/");
        return write(std::move(r), !request.keep_alive());
    }
    if (path == "/web/font") {
        std::optional<std::string> body = config.font.empty() ? std::nullopt : read_file(config.font);
        if (!body)
            return refuse(http::status::not_found, "no font file is known");
        return write(answer(http::status::ok, std::move(*body), content_type(config.font)), !request.keep_alive());
    }
    if (path.starts_with("/web/")) {
        std::string_view name = path.substr(5);
        std::optional<std::string> body;
        if (plain_web_path(name))
            body = read_file(config.web + "/" + std::string(name));
        if (!body)
            return refuse(http::status::not_found, "not found");
        return write(answer(http::status::ok, std::move(*body), content_type(name)), !request.keep_alive());
    }
    if (path.starts_with("/files/")) {
        std::optional<std::string> name = percent_decoded(path.substr(7));
        std::string why;
        if (!name || !allowed_file(*name, config.root, &why))
            return refuse(http::status::forbidden, name ? why : "bad file name");
        std::optional<std::string> body = read_file(config.root + "/" + *name);
        if (!body)
            return refuse(http::status::not_found, *name + ": no such file here (or not a plain file, or over 512 MiB)");
        return write(answer(http::status::ok, std::move(*body), content_type(*name)), !request.keep_alive());
    }
    refuse(http::status::not_found, "not found");
}

Page::Page(tcp::socket socket, Server &server) : ws_(std::move(socket)), server_(server), slots_(server.slots())
{
    ++slots_->known;
    beast::error_code ec;
    tcp::endpoint remote = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    peer_ = ec ? "(address unknown)" : address_literal(remote.address()) + ":" + std::to_string(remote.port());
}

void Page::start(http::request<http::string_body> request)
{
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(message_limit);
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        if (ec) {
            std::string why = why_it_ended(ec);
            self->drop(why.empty() ? why : "the WebSocket handshake failed: " + why);
            return;
        }
        self->joined_ = true;
        self->server_.hub().join(self.get());
        self->read();
    });
}

void Page::read()
{
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec || self->gone_) {
            // A message over the limit closes the connection with its
            // status (1009); this page alone goes.
            self->drop(ec ? why_it_ended(ec) : std::string());
            return;
        }
        std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        if (!self->ws_.got_text())
            self->send(std::make_shared<const std::string>(
                encode_error("", "messages are JSON text, not binary")));
        else
            self->server_.hub().receive(*self, text);
        std::cout.flush();
        if (!self->gone_)
            self->read();
    });
}

void Page::queue(Message m, bool event)
{
    if (gone_)
        return;
    outbox_.push(std::move(m), event);
    if (outbox_.bytes() > backlog_limit)
        return give_up();
    write();
}

// Called while the hub hands a message to every page: the page leaves the
// hub only once that is done.
void Page::give_up()
{
    gone_ = true;
    outbox_.clear();
    say_dropped("more than " + std::to_string(backlog_limit >> 20) + " MiB waited for it, unread");
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->drop({}); });
}

void Page::paint(int box, Message m)
{
    if (gone_)
        return;
    outbox_.paint(box, std::move(m));
    if (outbox_.bytes() > backlog_limit)
        return give_up();
    write();
}

void Page::write()
{
    if (writing_ || outbox_.empty() || gone_)
        return;
    writing_ = outbox_.next();
    ws_.text(true);
    ws_.async_write(net::buffer(*writing_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->writing_.reset();
        if (ec) {
            std::string why = why_it_ended(ec);
            self->drop(why.empty() ? why : "cannot write to it: " + why);
            return;
        }
        self->write();
    });
}

// One line, however many handlers see the end, and none once the server
// itself is stopping.
void Page::say_dropped(const std::string &why)
{
    if (told_ || why.empty() || server_.stopping())
        return;
    told_ = true;
    std::cout.flush();
    std::cerr << "tavlin-run: dropped the page at " + peer_ + ": " + why + "\n" << std::flush;
}

// Stops hearing the session; the socket goes when the last handler does.
void Page::drop(const std::string &why)
{
    gone_ = true;
    outbox_.clear();
    if (!left_) {
        say_dropped(why);
        left_ = true;
        if (joined_)
            server_.hub().leave(this);
        --slots_->known;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }
    server_.forget(shared_from_this());
}

void Page::close() { drop({}); }

bool Server::listen(const std::string &address, std::string *error)
{
    beast::error_code ec;
    net::ip::address a = net::ip::make_address(address, ec);
    if (ec) {
        *error = "--bind " + address + ": not an IP address";
        return false;
    }
    tcp::endpoint endpoint(a, static_cast<unsigned short>(config_.port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(endpoint, ec);
    if (!ec)
        acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on " + address + " port " + std::to_string(config_.port) + ": " + ec.message();
        return false;
    }
    port_ = acceptor_.local_endpoint().port();
    accept();
    return true;
}

void Server::accept()
{
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || stopping_)
            return;
        if (!ec) {
            if (slots_->strangers.size() >= stranger_limit) {
                if (std::shared_ptr<Connection> oldest = slots_->strangers.front().lock())
                    oldest->evict();
            }
            // A paint follows its events at once: no waiting to fill a
            // segment, which with delayed acknowledgements costs 40 ms.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Connection>(std::move(socket), *this)->start();
        }
        accept();
    });
}

void Server::stop()
{
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    // Copied: a page that closes leaves the set.
    auto pages = pages_;
    for (const auto &p : pages)
        p->close();
    pages_.clear();
    io_.stop();
}

}  // namespace

std::string make_token()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("cannot read the system's random source: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

int serve(tavlin_run::Session &session, Hub &hub, const tavlin_run::Options &options)
{
    Config config;
    config.port = options.port;
    config.token = make_token();
    config.web = web_directory();
    config.root = starting_directory();
    std::optional<std::vector<t_atom>> fontname;
    if (!session.boxes().empty())
        fontname = pello::attr_get(session.boxes().front().object, gensym("fontname"));
    std::string family = fontname && fontname->size() == 1 && (*fontname)[0].type == ATOM_SYM
                             ? (*fontname)[0].w.w_sym->name
                             : "Geneva";
    config.font = pello::font_file(family);

    net::io_context io(1);
    Server server(io, hub, config);
    std::string error;
    if (!server.listen(options.bind, &error)) {
        std::cerr << "tavlin-run: " << error << "\n";
        return 1;
    }
    net::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code ec, int) {
        if (!ec)
            server.stop();
    });
    // Everything the scripts did is news to no page yet, but it is the
    // state a first page gets.
    hub.settle();
    pello::follow_wall_clock(true);

    std::string shown = options.bind;
    beast::error_code ec;
    net::ip::address a = net::ip::make_address(options.bind, ec);
    if (!ec && a.is_unspecified())
        shown = "127.0.0.1";
    else if (!ec && a.is_v6())
        shown = "[" + a.to_string() + "]";
    std::cout.flush();
    std::cerr << "tavlin-run: serving the session at http://" << shown << ":" << server.port()
              << "/?token=" << config.token << "  (Ctrl-C ends it)" << std::endl;
    io.run();
    pello::follow_wall_clock(false);
    std::cout.flush();
    return 0;
}

}  // namespace tavlin_serve
