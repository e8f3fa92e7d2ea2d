// A page's WebSocket: what the hub sends it waits in its outbox (in order,
// a box's paints coalesced where nothing came between), what it sends goes to
// the hub whole and in order, and a page that stops reading, sends too
// much or goes quiet is let go with a line on standard error.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "listener.hpp"
#include "outbox.hpp"

namespace tavlin_serve::socket_side {

constexpr std::size_t message_limit = 1024 * 1024;
// A page that reads nothing while the session goes on is let go once this
// much waits for it.
constexpr std::size_t backlog_limit = 64 * 1024 * 1024;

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

}  // namespace tavlin_serve::socket_side
