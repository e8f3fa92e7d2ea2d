// What the listener, its HTTP connections and its pages' WebSockets share:
// Beast's names, the run's configuration, the server that ties them, and
// the slots every connection counts itself in.
#pragma once

#include <list>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "hub.hpp"

namespace tavlin_serve::socket_side {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Config {
    int port = 0;
    std::string token;
    std::string web;   // the page's files
    std::string font;  // the face the boxes' text is drawn in
    std::string root;  // the starting directory, for /files/
};

// Beast of this Boost speaks boost::string_view.
inline std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
inline beast::string_view bv(std::string_view s) { return {s.data(), s.size()}; }

inline std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

class Connection;
class Page;

// Where every connection counts itself. Shared with every connection, which
// may outlive the server: what the io_context still holds when it ends goes
// after the server.
struct Slots {
    std::size_t known = 0;                           // pages included
    std::list<std::weak_ptr<Connection>> strangers;  // oldest first
};

// The listener: each connection it accepts starts as a stranger, and the
// pages it keeps are closed when it stops.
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

}  // namespace tavlin_serve::socket_side
