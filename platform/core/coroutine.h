// Timed sequences as C++20 coroutines.
//
//   Co Player_Control::Blink() { show(); co_await wait_seconds(0.3f); hide(); }
//   start_coroutine(Blink());
//
// Starting a sequence runs its first step at once, up to its first wait. Later steps run in the
// frame's delayed-call phase once engine time has reached the wait's end. A sequence belongs to the
// component that started it: it ends (its frame is destroyed, locals and all) when that component's
// object is destroyed or deactivated, or when the component is destroyed.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

namespace rb {

class Co {
 public:
  struct promise_type {
    double wake_time = 0;  // engine seconds; 0 with next_frame=false means "not waiting"
    bool next_frame = false;
    Co get_return_object() { return Co(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Co() = default;
  explicit Co(Handle h) : h_(h) {}
  Co(Co&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Co& operator=(Co&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Co() {
    if (h_) h_.destroy();
  }
  Handle release() { return std::exchange(h_, {}); }

 private:
  Handle h_;
};

// Awaitable: resume once this many engine seconds have passed.
struct WaitSeconds {
  float seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Co::Handle h) const noexcept;
  void await_resume() const noexcept {}
};
inline WaitSeconds wait_seconds(float s) { return WaitSeconds{s}; }

// Awaitable: resume in the next frame's delayed-call phase.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Co::Handle h) const noexcept { h.promise().next_frame = true; }
  void await_resume() const noexcept {}
};
inline NextFrame next_frame() { return {}; }

}  // namespace rb
