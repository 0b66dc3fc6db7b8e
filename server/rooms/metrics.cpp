#include "metrics.h"

#include <sstream>

namespace ringbound::rooms {

std::string Metrics::render() const {
  std::ostringstream o;
  auto gauge = [&](const char* name, const char* help, const auto& v) {
    o << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n"
      << name << ' ' << v.load() << '\n';
  };
  auto counter = [&](const char* name, const char* help, const auto& v) {
    o << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " counter\n"
      << name << ' ' << v.load() << '\n';
  };
  gauge("ringbound_rooms_connections", "Open WebSocket connections.", connections);
  counter("ringbound_rooms_connections_total", "WebSocket connections accepted.", connections_total);
  gauge("ringbound_rooms_rooms", "Rooms open on this game server.", rooms);
  gauge("ringbound_rooms_players", "Players in rooms on this game server.", players);
  counter("ringbound_rooms_messages_in_total", "Messages received.", messages_in);
  counter("ringbound_rooms_messages_out_total", "Messages sent (one per recipient).", messages_out);
  counter("ringbound_rooms_bytes_in_total", "Bytes received on WebSocket connections (HTTP requests not counted).", bytes_in);
  counter("ringbound_rooms_bytes_out_total", "Bytes sent on WebSocket connections (HTTP answers not counted).", bytes_out);
  counter("ringbound_rooms_writes_total", "WebSocket frames written (coalesced).", writes);
  counter("ringbound_rooms_moved_connections_total", "Connections moved to their room's event loop at join.", moved);
  gauge("ringbound_rooms_send_queue_bytes", "Bytes queued for sending, all connections.", send_queue_bytes);
  o << "# HELP ringbound_rooms_drops_total Messages dropped, by reason.\n"
       "# TYPE ringbound_rooms_drops_total counter\n"
    << "ringbound_rooms_drops_total{reason=\"malformed\"} " << drops_malformed.load() << '\n'
    << "ringbound_rooms_drops_total{reason=\"rate\"} " << drops_rate.load() << '\n'
    << "ringbound_rooms_drops_total{reason=\"refused\"} " << refused.load() << '\n';
  o << "# HELP ringbound_rooms_disconnects_total Connections the server cut, by reason.\n"
       "# TYPE ringbound_rooms_disconnects_total counter\n"
    << "ringbound_rooms_disconnects_total{reason=\"slow_consumer\"} " << closed_slow.load() << '\n'
    << "ringbound_rooms_disconnects_total{reason=\"rate\"} " << closed_rate.load() << '\n'
    << "ringbound_rooms_disconnects_total{reason=\"oversize\"} " << closed_oversize.load() << '\n'
    << "ringbound_rooms_disconnects_total{reason=\"timeout\"} " << closed_timeout.load() << '\n'
    << "ringbound_rooms_disconnects_total{reason=\"address_limit\"} " << refused_address_limit.load() << '\n'
    << "ringbound_rooms_disconnects_total{reason=\"socket_limit\"} " << refused_socket_limit.load() << '\n'
    << "ringbound_rooms_disconnects_total{reason=\"unfinished_bytes\"} " << closed_unfinished.load() << '\n'
    << "ringbound_rooms_disconnects_total{reason=\"kicked\"} " << kicked.load() << '\n';
  std::string out = o.str();
  metrics::family(out, "ringbound_rooms_tick_seconds", "histogram", "Time a loop's tick takes to flush its rooms.");
  tick_seconds.render(out, "ringbound_rooms_tick_seconds");
  metrics::family(out, "ringbound_rooms_delivery_seconds", "histogram",
                  "Time output owed to a room's players waits before it is written.");
  delivery_seconds.render(out, "ringbound_rooms_delivery_seconds");
  metrics::render_process(out, "ringbound_rooms");
  return out;
}

}  // namespace ringbound::rooms
