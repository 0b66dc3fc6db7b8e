// ringbound-accounts: the account backend of Ringbound.
//   ringbound-accounts --port 8088 --db accounts.db
//   ringbound-accounts --db postgresql://ringbound@db.internal/ringbound --config accounts.toml
// SIGTERM or SIGINT stops it: the listener closes, requests in flight are answered,
// queued writes are committed, then the process exits 0.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <thread>

#include "http_server.h"
#include "log.h"
#include "tokens.h"
#include "platform/core/build_info.h"

using namespace ringbound::accounts;

int main(int argc, char** argv) {
  ServerConfig cfg;
  CLI::App app{"Ringbound account backend (HTTP/JSON)", "ringbound-accounts"};
  app.set_config("--config", "", "read settings from a TOML/INI file (keys are the long flag names)");
  app.set_version_flag("--version", ringbound::version_line("ringbound-accounts"));
  app.add_option("--host", cfg.host, "address to listen on")->capture_default_str();
  app.add_option("--port", cfg.port, "port to listen on (0: any free port, printed at start)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--db", cfg.db, "SQLite file path, or a postgresql:// connection URL")->capture_default_str();
  app.add_option("--spool", cfg.spool, "outbox spool folder for the mail relay (default: <db>.outbox)");
  app.add_option("--public-url", cfg.public_url, "address players reach this server at, for reset links");
  app.add_option("--allow-origin", cfg.allow_origins,
                 "page origin whose scripts may call the API, e.g. https://play.example.com (repeat, or separate "
                 "with commas; none by default)")
      ->delimiter(',');
  app.add_option("--tls-cert", cfg.tls_cert, "PEM certificate chain: serve https (with --tls-key)");
  app.add_option("--tls-key", cfg.tls_key, "PEM private key of --tls-cert");
  app.add_option("--io-threads", cfg.io_threads, "network threads (0: one per core, at most 4)")
      ->check(CLI::Range(0, 256))
      ->capture_default_str();
  app.add_option("--request-timeout", cfg.request_timeout_seconds,
                 "seconds a whole request (headers and body) may take to arrive")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--max-connections", cfg.max_connections, "open connections at most")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--connections-per-address", cfg.connections_per_address,
                 "open connections per client address at most")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_flag("--trust-forwarded-for", cfg.trust_forwarded_for,
               "take client addresses from X-Forwarded-For (only behind your own proxy)");
  app.add_option("--http-threads", cfg.http_threads, "request threads")->check(CLI::Range(1, 1024))->capture_default_str();
  app.add_option("--session-seconds", cfg.session_seconds, "session life")
      ->check(CLI::Range(1, 365 * 86400))
      ->capture_default_str();
  app.add_option("--reset-seconds", cfg.reset_seconds, "reset link life")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  app.add_option("--account-failures", cfg.account_failures,
                 "failed logins allowed per account name from one address per window")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  app.add_option("--address-failures", cfg.address_failures, "failed logins allowed per client address per window")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--account-slowdown", cfg.account_slowdown,
                 "failed logins per account (all addresses) in the window before its logins are slowed")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--failure-window", cfg.failure_window_seconds, "seconds the failed logins are counted over")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  app.add_option("--resets-per-hour", cfg.resets_per_hour, "reset messages per account per hour")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--hash-memory-mib", cfg.hash.memory_mib, "argon2id memory per hash (at least 19)")
      ->check(CLI::Range(19, 4096))
      ->capture_default_str();
  app.add_option("--hash-passes", cfg.hash.passes, "argon2id passes (at least 2)")->check(CLI::Range(2, 64))->capture_default_str();
  app.add_option("--hash-slots", cfg.hash.max_in_flight, "argon2id hashes in flight at most (0: one per core)")
      ->capture_default_str();
  app.add_option("--write-batch", cfg.store.write_batch_max, "SQLite: writes per group commit (1: one each)")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  app.add_option("--pg-pool", cfg.store.pool_size, "PostgreSQL: connections")->check(CLI::Range(1, 1000))->capture_default_str();
  app.add_option("--max-body", cfg.input.max_body_bytes, "largest request body in bytes")
      ->check(CLI::Range(256, 1 << 20))
      ->capture_default_str();
  app.add_option("--min-password", cfg.input.min_password, "shortest password accepted at registration")
      ->check(CLI::Range(1, 128))
      ->capture_default_str();
  app.add_option("--data-keys", cfg.data.max_keys, "custom data keys per player")->check(CLI::Range(1, 10000))->capture_default_str();
  app.add_option("--data-bytes", cfg.data.max_total_bytes, "custom data bytes per player")
      ->check(CLI::Range(64, 1 << 20))
      ->capture_default_str();
  app.add_option("--db-wait", cfg.db_wait_seconds, "seconds to keep trying an unreachable database at start")
      ->check(CLI::Range(0, 3600))
      ->capture_default_str();
  app.add_option("--log-level", cfg.log_level, "debug, info, warn or error")
      ->check(CLI::IsMember({"debug", "info", "warn", "error"}))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  if (!crypto_init()) {
    std::fprintf(stderr, "ringbound-accounts: libsodium failed to initialise\n");
    return 1;
  }
  // Signals are taken by one thread with sigwait; every other thread is created
  // after this mask and never sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);  // not a stop: the TLS files are read again
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<AccountsServer> server;
  int port = 0;
  try {
    server = std::make_unique<AccountsServer>(cfg);
    port = server->bind();
  } catch (const std::exception& e) {
    log::error("start_failed", {{"why", e.what()}});
    std::fprintf(stderr, "ringbound-accounts: %s\n", e.what());
    return 1;
  }
  log::info("listening", {{"host", cfg.host}, {"port", std::to_string(port)}});
  std::cout << "ringbound-accounts listening on " << (server->tls() ? "https://" : "http://") << cfg.host << ":" << port << std::endl;

  std::thread signals([&] {
    int sig = 0;
    while (sigwait(&stop_signals, &sig) == 0 && sig == SIGHUP) server->reload_tls();
    log::info("stopping", {{"signal", sig == SIGTERM ? "SIGTERM" : "SIGINT"}});
    server->stop();
  });
  server->run();
  // run() also returns if the listener fails; wake the signal thread in that case.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  server.reset();  // drains the writer and the spool
  log::info("stopped");
  return 0;
}
