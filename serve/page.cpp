// A page's WebSocket, from its handshake to its drop.
#include "page.hpp"

#include <iostream>

#include "admission.hpp"

namespace tavlin_serve::socket_side {

namespace {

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

}  // namespace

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

}  // namespace tavlin_serve::socket_side
