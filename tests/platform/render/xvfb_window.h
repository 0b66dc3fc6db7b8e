// One real window for a windowed test suite: a private Xvfb and an SDL window on it, drawing
// through Mesa's software GLES 3. Without an Xvfb binary the suite skips; any other failure to
// come up is an error the suite reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/app/sdl/sdl_backend.h"
#include "tests/platform/render/xvfb.h"

namespace rb::test {

class XvfbWindow {
 public:
  XvfbWindow(int width, int height) {
    if (Xvfb::binary().empty()) return;
    xvfb_ = std::make_unique<Xvfb>();
    if (!xvfb_->start(error_)) return;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    backend_ = std::make_unique<app::SdlBackend>();
    app::BackendConfig cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.high_dpi = false;
    cfg.vsync = false;
    if (!backend_->open(cfg, &error_)) error_ = "window: " + error_;
  }

  bool available() const { return xvfb_ != nullptr; }
  const std::string& error() const { return error_; }
  app::SdlBackend* backend() { return backend_.get(); }

 private:
  std::unique_ptr<Xvfb> xvfb_;                // declared first: the window closes before its server
  std::unique_ptr<app::SdlBackend> backend_;
  std::string error_;
};

// The fixture of a suite that shares one W x H window: opened before the suite's first test and
// closed after its last. SetUp skips without Xvfb and fails when the window did not come up; a
// suite's own SetUp calls it first and returns on a skip or a failure.
template <int W, int H>
class WindowSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window = new XvfbWindow(W, H);
    backend = window->backend();
  }
  static void TearDownTestSuite() {
    delete window;
    window = nullptr;
    backend = nullptr;
  }
  void SetUp() override {
    if (!window->available()) GTEST_SKIP() << "no Xvfb binary on this machine: the windowed tests cannot run";
    ASSERT_TRUE(window->error().empty()) << window->error();
  }
  bool ready() const { return !IsSkipped() && !HasFailure(); }

  static inline XvfbWindow* window = nullptr;
  static inline app::SdlBackend* backend = nullptr;
};

}  // namespace rb::test
