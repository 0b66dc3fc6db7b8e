#include "rooms_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace ringbound::test {

using namespace wire;

namespace {

// With RINGBOUND_ROOMS_RECORD set to a folder, every frame sent or received is kept there:
// that is how the decoder's fuzz corpus is recorded from real sessions.
void record(const char* dir_kind, const std::vector<std::uint8_t>& frame) {
  // The folder is read from the environment once per process. Sent and received frames share one
  // counter, so for a lone client the numbers give the order of the session.
  static const char* dir = std::getenv("RINGBOUND_ROOMS_RECORD");
  static int n = 0;
  if (!dir) return;
  std::ofstream(std::string(dir) + "/" + dir_kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n),
                std::ios::binary)
      .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

}  // namespace
using Clock = std::chrono::steady_clock;

RoomsClient::RoomsClient(std::string v, int r, std::string n)
    : version(std::move(v)), region(r), nick(std::move(n)) {}

bool RoomsClient::say_hello(const std::string& url, double timeout) {
  transport_ = net::make_native_transport();
  closed = false;
  close_code = -1;
  inbox_.clear();
  transport_->connect(url);
  auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
  while (transport_->state() == net::TransportState::Connecting && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (transport_->state() != net::TransportState::Open) {
    pump_once();
    return false;
  }
  auto ver = fbb.CreateString(version);
  auto nk = fbb.CreateString(nick);
  send(CreateHello(fbb, ver, region, nk));
  return true;
}

bool RoomsClient::open(const std::string& url, double timeout) {
  if (!say_hello(url, timeout)) {
    ADD_FAILURE() << "cannot open " << url << ": " << close_reason;
    return false;
  }
  if (wait(Body::Welcome, timeout)) return true;
  ADD_FAILURE() << "no Welcome from " << url << ": " << (closed ? "closed, " + close_reason : "time-out");
  return false;
}

void RoomsClient::close() {
  if (!transport_) return;
  transport_->close(1000, "bye");
  wait_closed(2);
}

void RoomsClient::send_frame(const std::vector<Buffer>& messages) {
  send_bytes(join(messages));
}

void RoomsClient::send_bytes(std::vector<std::uint8_t> frame) {
  record("sent", frame);
  if (transport_) transport_->send(std::move(frame));
}

void RoomsClient::pump_once() {
  if (!transport_) return;
  transport_->poll([this](net::TransportEvent& e) {
    if (e.kind == net::TransportEvent::Kind::Closed) {
      closed = true;
      close_code = e.close_code;
      close_reason = e.reason;
    } else if (e.kind == net::TransportEvent::Kind::Message) {
      ++frames_received;
      record("received", e.data);
      // A frame may carry several messages. Each is copied into a buffer of its own, so it can
      // outlive the frame it came in.
      decode_frame(e.data, 1 << 20, [this](const Envelope&, std::span<const std::uint8_t> raw) {
        inbox_.push_back(std::make_shared<const std::vector<std::uint8_t>>(raw.begin(), raw.end()));
      });
    }
  });
}

const Envelope* RoomsClient::wait(std::initializer_list<Body> types, double timeout) {
  auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    pump_once();
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
      Body t = wire::open(*it).body_type();
      for (Body want : types) {
        if (t == want) {
          // last_ takes a share of the buffer before erase() drops the inbox's share; the returned
          // envelope points into that buffer.
          last_ = *it;
          inbox_.erase(it);
          return &wire::open(last_);
        }
      }
    }
    // Checked after the inbox scan, so a message that arrived just before the close is still
    // delivered, and a zero timeout still gets one pump.
    if (Clock::now() >= deadline || closed) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::size_t RoomsClient::count_after(Body type, double seconds) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  // Runs for the full time with no early exit. The count also includes matching messages that were
  // already in the inbox, and removes none of them.
  while (Clock::now() < deadline) {
    pump_once();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::size_t n = 0;
  for (const auto& b : inbox_) n += wire::open(b).body_type() == type;
  return n;
}

void RoomsClient::drain(double seconds) {
  // Called just for its receiving; the count is ignored.
  count_after(Body::NONE, seconds);
  inbox_.clear();
}

bool RoomsClient::wait_closed(double timeout) {
  auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
  // The flag changes only when pump_once() sees the Closed event, so the loop has to keep pumping.
  while (!closed && Clock::now() < deadline) {
    pump_once();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return closed;
}

std::optional<Seat> RoomsClient::enter_room(const std::string& name_url, double timeout) {
  if (!open(name_url, timeout)) return std::nullopt;
  send(CreateGetRegions(fbb));
  const Envelope* r = wait(Body::Regions, timeout);
  if (!r) return std::nullopt;
  std::string master_url;
  for (const auto* reg : *r->body_as_Regions()->regions())
    if (reg->code() == region) master_url = reg->master_url()->str();
  close();
  if (master_url.empty() || !open(master_url, timeout)) return std::nullopt;
  send(CreateJoinLobby(fbb));
  if (!wait(Body::LobbyJoined, timeout)) return std::nullopt;
  send(CreateJoinRandom(fbb));
  const Envelope* a = wait({Body::RoomAssigned, Body::JoinRandomFailed}, timeout);
  if (!a) return std::nullopt;
  // JoinRandomFailed is an ordinary answer here and leads to creating a room, whereas silence or a
  // close ends the attempt.
  if (a->body_type() == Body::JoinRandomFailed) {
    auto opts = CreateRoomOptions(fbb, 8, true, true, 0, 0, true);
    send(CreateCreateRoom(fbb, 0, opts));
    a = wait({Body::RoomAssigned, Body::CreateRoomFailed}, timeout);
    if (!a || a->body_type() != Body::RoomAssigned) return std::nullopt;
  }
  const auto* as = a->body_as_RoomAssigned();
  // These are copied out because the Welcome received by the next open() replaces last_, the
  // buffer that `as` points into.
  std::string game_url = as->game_url()->str();
  std::string room = as->room()->str();
  std::string ticket = as->ticket()->str();
  bool created = as->created();
  close();
  if (!open(game_url, timeout)) return std::nullopt;
  auto rn = fbb.CreateString(room);
  auto tk = fbb.CreateString(ticket);
  auto nk = fbb.CreateString(nick);
  send(CreateJoinRoom(fbb, rn, tk, nk));
  const Envelope* j = wait({Body::Joined, Body::JoinFailed}, timeout);
  if (!j || j->body_type() != Body::Joined) return std::nullopt;
  const auto* joined = j->body_as_Joined();
  // The latest successful wait() was for Joined, so last_ now holds that message.
  return Seat{room, joined->actor(), joined->master(), created, game_url, ticket, last_};
}

}  // namespace ringbound::test
