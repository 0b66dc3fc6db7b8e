// ringbound-accounts: the account backend of Ringbound.
//   ringbound-accounts --port 8088 --db accounts.db
//   ringbound-accounts --db postgresql://ringbound@db.internal/ringbound --config accounts.toml
//   ringbound-accounts backup FILE --db accounts.db     (while the server runs)
//   ringbound-accounts restore FILE --db accounts.db    (with the server stopped)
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
#include "sqlite_store.h"
#include "tokens.h"
#include "platform/core/build_info.h"

using namespace ringbound::accounts;

int main(int argc, char** argv) {
  ServerConfig cfg;
  CLI::App app{"Ringbound account backend (HTTP/JSON)", "ringbound-accounts"};
  app.set_config("--config", "", "read settings from a TOML/INI file (keys are the long flag names)");
  app.set_version_flag("--version", ringbound::version_line("ringbound-accounts"));
  // A misspelt key would otherwise be dropped without a word, and its setting
  // silently left at the default (a shorter minimum password, say).
  app.allow_config_extras(CLI::config_extras_mode::error);
  app.fallthrough();  // --db and the others may follow a subcommand too
  std::string backup_file, restore_file;
  auto* backup = app.add_subcommand("backup", "copy the live SQLite database into FILE while the server runs");
  backup->add_option("file", backup_file, "where the copy goes (written beside it, then renamed)")->required();
  auto* restore = app.add_subcommand("restore", "put the backup FILE in place of --db; the server must be stopped");
  restore->add_option("file", restore_file, "a file made by backup")->required();
  app.require_subcommand(0, 1);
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
  app.add_flag("--create-db", cfg.store.create_empty,
               "first run: make a new database even in a file that exists but is empty");
  std::uint64_t min_free_mib = cfg.store.min_free_bytes >> 20;
  app.add_option("--min-free-mib", min_free_mib,
                 "SQLite: report not ready (/readyz 503) with less than this free on the database's disk (0: never)")
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1} << 40))
      ->capture_default_str();
  app.add_option("--admin-token-file", cfg.admin_token_file,
                 "file holding the token for the /admin/v1 requests (none: no admin requests)");
  app.add_option("--smtp-host", cfg.smtp.host, "mail relay to send the outbox to (none: write spool files)");
  app.add_option("--smtp-port", cfg.smtp.port, "mail relay port (0: 587 for starttls, 465 for tls, 25 for none)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--smtp-security", cfg.smtp.security, "starttls, tls, or none (plain text: a relay on this host only)")
      ->check(CLI::IsMember({"starttls", "tls", "none"}))
      ->capture_default_str();
  app.add_option("--smtp-login-file", cfg.smtp.login_file, "file with the relay's user name and password on two lines");
  app.add_option("--smtp-from", cfg.smtp.from, "sender address of the mails, e.g. no-reply@example.com");
  app.add_option("--smtp-ca-file", cfg.smtp.ca_file, "PEM file of the relay's certificate authority (default: the system's)");
  app.add_option("--smtp-retry-max", cfg.smtp.retry_max_seconds, "longest wait in seconds between tries of one message")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  app.add_option("--db-wait", cfg.db_wait_seconds, "seconds to keep trying an unreachable database at start")
      ->check(CLI::Range(0, 3600))
      ->capture_default_str();
  app.add_option("--log-level", cfg.log_level, "debug, info, warn or error")
      ->check(CLI::IsMember({"debug", "info", "warn", "error"}))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  cfg.store.min_free_bytes = min_free_mib << 20;
  bool postgres = cfg.db.rfind("postgres", 0) == 0;
  if (backup->parsed() || restore->parsed()) {
    if (postgres) {
      std::fprintf(stderr,
                   "ringbound-accounts: backup and restore are for the SQLite file; for PostgreSQL use pg_dump and "
                   "pg_restore (see the README's operations section)\n");
      return 2;
    }
    try {
      if (backup->parsed()) backup_sqlite(cfg.db, backup_file);
      else restore_sqlite(restore_file, cfg.db);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ringbound-accounts: %s failed: %s\n", backup->parsed() ? "backup" : "restore", e.what());
      return 1;
    }
    std::printf("ringbound-accounts: %s\n", backup->parsed() ? ("backed up " + cfg.db + " to " + backup_file).c_str()
                                                             : ("restored " + restore_file + " into " + cfg.db).c_str());
    return 0;
  }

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
