// Who may come in: this run's token (in the address or in its cookie), the
// Host and Origin that must be this server's, one of each field, and the
// slots and deadlines of connections that have not shown the token yet
// beside those of the pages that have. A Connection is one HTTP
// connection; what it answers once admitted is in http.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "listener.hpp"

namespace tavlin_serve::socket_side {

constexpr std::size_t head_limit = 8 * 1024;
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

// Browsers keep cookies apart by host, not by port: the port is in the name
// so that two sessions on one host do not take each other's.
std::string cookie_name(int port);

// An address as a URL's host writes it: IPv6 in brackets, and an IPv4
// address that came mapped into IPv6 as the IPv4 one.
std::string address_literal(net::ip::address a);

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

    // What it answers, in http.cpp.
    void read();
    void respond(const http::request<http::string_body> &request);
    Response answer(http::status status, std::string body, std::string_view type = "text/plain; charset=utf-8");
    void write(Response response, bool close);
    void refuse(http::status status, std::string why);

    // Whether it may, in admission.cpp.
    bool admit(const http::request<http::string_body> &request);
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

}  // namespace tavlin_serve::socket_side
