#include "platform/prefs/prefs_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rb::prefs {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are for exact comparison. An empty file puts no characters
// into the stream and sets its failbit, but str() still returns an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each test gets its own folder. A test may point file somewhere else before it calls reopen(),
// which uses whatever path is set at that moment.
class Prefs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/rb-prefs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir / "prefs.json";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Opens a fresh store on the file, counting warnings.
  PrefsStore& reopen() {
    // emplace destroys the previous store first, so a reference from an earlier reopen() must not
    // be used after this call.
    store.emplace();
    warnings.clear();
    // Set before open(), because problems with the file are reported while opening.
    store->set_warning_sink([this](std::string_view w) { warnings.emplace_back(w); });
    opened = store->open(file);
    return *store;
  }

  fs::path dir;
  fs::path file;
  std::optional<PrefsStore> store;
  std::vector<std::string> warnings;
  bool opened = false;
};

TEST_F(Prefs, FreshInstallationIsEmptyWithoutWarning) {
  file = dir / "a" / "b" / "prefs.json";
  PrefsStore& s = reopen();
  EXPECT_TRUE(opened);
  EXPECT_TRUE(warnings.empty());
  EXPECT_FALSE(s.has_key("gold"));
  EXPECT_EQ(s.get_int("gold"), 0);
  EXPECT_EQ(s.get_string("name"), "");
  EXPECT_FALSE(fs::exists(file)) << "reading creates nothing";
  EXPECT_TRUE(s.set_int("ver", 1));
  EXPECT_TRUE(fs::exists(file)) << "the folder is made on the first write";
  // Owner read and write and nothing else. The mask drops the set-id and sticky bits from the
  // comparison.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Prefs, ValuesSurviveReopening) {
  {
    PrefsStore& s = reopen();
    EXPECT_TRUE(s.set_int("gold", 700));
    EXPECT_TRUE(s.set_int("hero0", 1));
    EXPECT_TRUE(s.set_int("min", std::numeric_limits<std::int32_t>::min()));
    EXPECT_TRUE(s.set_int("max", std::numeric_limits<std::int32_t>::max()));
    EXPECT_TRUE(s.set_string("name", "gust512"));
    EXPECT_TRUE(s.set_string("thai", "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5"));
    // Quote, backslash, newline and tab all need escaping in JSON, here in the key as well as in
    // the value.
    EXPECT_TRUE(s.set_string("quote\"and\\slash", "line\nbreak\ttab"));
    EXPECT_TRUE(s.set_string("", "empty key"));
    EXPECT_TRUE(s.set_string("blank", ""));
    EXPECT_TRUE(s.set_int("Gold", 5)) << "keys are case-sensitive";
  }
  // The block above ended the reference, not the store. This call replaces it, so the values below
  // are read from disk.
  PrefsStore& s = reopen();
  EXPECT_TRUE(opened) << s.last_warning();
  EXPECT_EQ(s.get_int("gold"), 700);
  EXPECT_EQ(s.get_int("Gold"), 5);
  EXPECT_EQ(s.get_int("hero0"), 1);
  EXPECT_EQ(s.get_int("min"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(s.get_int("max"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(s.get_string("name"), "gust512");
  EXPECT_EQ(s.get_string("thai"), "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5");
  EXPECT_EQ(s.get_string("quote\"and\\slash"), "line\nbreak\ttab");
  EXPECT_EQ(s.get_string(""), "empty key");
  EXPECT_TRUE(s.has_key("blank")) << "an empty string is still a written key";
  EXPECT_EQ(s.values().size(), 10u);
}

TEST_F(Prefs, OverwriteRetypeAndDelete) {
  PrefsStore& s = reopen();
  ASSERT_TRUE(s.set_int("reward", 1));
  ASSERT_TRUE(s.set_int("reward", 0));
  EXPECT_TRUE(s.has_key("reward")) << "0 is a value, not a deletion";
  // A key holds one type at a time: writing a string replaces the integer, and the reverse happens
  // to "name" below.
  ASSERT_TRUE(s.set_string("reward", "x"));
  EXPECT_EQ(s.get_int("reward"), 0) << "a string key reads as integer 0";
  ASSERT_TRUE(s.set_int("name", 3));
  EXPECT_EQ(s.get_string("name"), "") << "an integer key reads as the empty string";
  ASSERT_TRUE(s.delete_key("reward"));
  // Deleting a key that does not exist counts as success.
  EXPECT_TRUE(s.delete_key("never-there"));
  EXPECT_FALSE(s.has_key("reward"));

  PrefsStore& again = reopen();
  EXPECT_FALSE(again.has_key("reward"));
  EXPECT_EQ(again.get_int("name"), 3);
  ASSERT_TRUE(again.delete_all());
  EXPECT_TRUE(reopen().values().empty());
}

TEST_F(Prefs, DamagedFilesGiveOneWarningAndAnEmptyStore) {
  // A valid file, from which the two truncated rows are cut. Losing just the final brace must
  // already be enough for refusal.
  const std::string good = R"({"ringbound_prefs":1,"ints":{"gold":700,"ver":1},"strings":{"name":"gust512"}})";
  struct Case {
    const char* name;
    std::string text;
  };
  // The 32-bit rows sit just past the edges: 4294967296 is 2^32 and would wrap to 0 if narrowed,
  // and -2147483649 is one below the smallest value.
  const Case cases[] = {
      {"empty file", ""},
      {"garbage", "\x7f\x45\x4c\x46\x02\x01\x01\x00 not settings"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"truncated by one byte", good.substr(0, good.size() - 1)},
      {"top level is an array", "[1,2,3]"},
      {"no format version", R"({"ints":{"gold":1}})"},
      {"future format version", R"({"ringbound_prefs":2,"ints":{}})"},
      {"integer is text", R"({"ringbound_prefs":1,"ints":{"gold":"700"}})"},
      {"integer is fractional", R"({"ringbound_prefs":1,"ints":{"gold":7.5}})"},
      {"integer beyond 32 bits", R"({"ringbound_prefs":1,"ints":{"gold":4294967296}})"},
      {"integer below 32 bits", R"({"ringbound_prefs":1,"ints":{"gold":-2147483649}})"},
      {"string is a number", R"({"ringbound_prefs":1,"strings":{"name":5}})"},
      {"ints not an object", R"({"ringbound_prefs":1,"ints":[1]})"},
      {"unknown member", R"({"ringbound_prefs":1,"ints":{},"extra":true})"},
      {"key of both types", R"({"ringbound_prefs":1,"ints":{"k":1},"strings":{"k":"v"}})"},
      {"invalid UTF-8 in a string", "{\"ringbound_prefs\":1,\"strings\":{\"name\":\"\xC3\x28\"}}"},
      {"NUL bytes", std::string(64, '\0')},
      {"larger than the limit", std::string(kMaxFileBytes + 10, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file, c.text);
    PrefsStore& s = reopen();
    EXPECT_FALSE(opened);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning has to name the file, so that a user can find it.
    EXPECT_NE(warnings[0].find(file.string()), std::string::npos) << warnings[0];
    EXPECT_EQ(s.last_warning(), warnings[0]);
    EXPECT_TRUE(s.values().empty());
    EXPECT_EQ(s.get_int("gold"), 0);
    // The damaged file is set aside, untouched, and the store works again.
    EXPECT_EQ(read_text(fs::path(file.string() + ".corrupt")), c.text);
    EXPECT_TRUE(s.set_int("gold", 1));
    EXPECT_EQ(reopen().get_int("gold"), 1);
    EXPECT_TRUE(warnings.empty());
    fs::remove(file);
  }
}

// A player's progress beside one bad entry: the gold, the unlocked heroes and the name stay; only
// the bad entries go, each with its own warning, and a copy of the file as it was is kept.
TEST_F(Prefs, OneBadEntryCostsOnlyThatEntry) {
  const std::string ints = R"("gold":5000,"ver":1,"hero0":1,"hero5":1,"hero7":1)";
  const std::string strings = R"("name":"gust512","server":"jp")";
  auto file_with = [&](const std::string& extra_ints, const std::string& extra_strings, const std::string& extra) {
    return R"({"ringbound_prefs":1,"ints":{)" + ints + extra_ints + R"(},"strings":{)" + strings + extra_strings +
           "}" + extra + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    size_t bad;  // entries left out, one warning each
  };
  const Case cases[] = {
      {"an unknown member", file_with("", "", R"(,"coins":9)"), 1},
      {"a float where an integer was", file_with(R"(,"hero9":1.0)", "", ""), 1},
      {"an integer beyond 32 bits", file_with(R"(,"hero9":4294967296)", "", ""), 1},
      {"an integer written as text", file_with(R"(,"hero9":"1")", "", ""), 1},
      {"a number where a string was", file_with("", R"(,"nick":5)", ""), 1},
      {"a key of both types", file_with(R"(,"k":1)", R"(,"k":"v")", ""), 1},
      {"three bad entries", file_with(R"(,"hero9":0.5,"hero10":-1e12)", "", R"(,"extra":[])"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file, c.text);
    PrefsStore& s = reopen();
    EXPECT_FALSE(opened);
    EXPECT_EQ(warnings.size(), c.bad);
    for (const std::string& w : warnings) EXPECT_NE(w.find(file.string()), std::string::npos) << w;
    EXPECT_EQ(s.get_int("gold"), 5000);
    EXPECT_EQ(s.get_int("ver"), 1);
    EXPECT_EQ(s.get_int("hero0"), 1);
    EXPECT_EQ(s.get_int("hero5"), 1);
    EXPECT_EQ(s.get_int("hero7"), 1);
    EXPECT_EQ(s.get_string("name"), "gust512");
    EXPECT_EQ(s.get_string("server"), "jp");
    EXPECT_EQ(s.values().size(), 7u) << "nothing but the good entries";
    EXPECT_EQ(read_text(fs::path(file.string() + ".corrupt")), c.text) << "a copy of the damaged file";
    EXPECT_EQ(read_text(file), c.text) << "nothing rewritten before a write";

    // The first write replaces the file with what read correctly, and says nothing more.
    EXPECT_TRUE(s.set_int("hero8", 1));
    EXPECT_EQ(warnings.size(), c.bad);
    PrefsStore& again = reopen();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(again.values().size(), 8u);
    EXPECT_EQ(again.get_int("gold"), 5000);
    EXPECT_EQ(again.get_int("hero8"), 1);
    fs::remove(file);
    fs::remove(fs::path(file.string() + ".corrupt"));
  }
}

TEST_F(Prefs, UnreadableFileGivesAWarning) {
  fs::create_directories(file);  // a folder where the file should be
  PrefsStore& s = reopen();
  EXPECT_FALSE(opened);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(s.values().empty());
}

TEST_F(Prefs, FailedWriteKeepsTheValueForThisRunAndSavesItLater) {
  const fs::path blocker = dir / "blocked";
  write_text(blocker, "a file, not a folder");
  // The path leads through a regular file, so neither reading nor creating it can succeed. Unlike
  // removed permissions, this also holds when the tests run as root.
  file = blocker / "prefs.json";
  PrefsStore& s = reopen();
  EXPECT_FALSE(opened) << "the path cannot be read either";
  // Drops the warning from opening, so the count below belongs to the failed write.
  warnings.clear();
  EXPECT_FALSE(s.set_int("gold", 700));
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(s.get_int("gold"), 700) << "visible to later reads in this run";
  EXPECT_FALSE(s.set_int("gold", 700)) << "an unsaved value is not skipped as unchanged";

  // With an empty path open() fails and writes report failure, yet the values can still be read
  // back from memory.
  PrefsStore memory_only;
  EXPECT_FALSE(memory_only.open({}));
  EXPECT_FALSE(memory_only.set_string("name", "gust100"));
  EXPECT_EQ(memory_only.get_string("name"), "gust100");
}

TEST_F(Prefs, InvalidUtf8IsRefusedAndChangesNothing) {
  PrefsStore& s = reopen();
  ASSERT_TRUE(s.set_string("name", "gust100"));
  EXPECT_FALSE(s.set_string("name", "\xFF\xFE"));
  // An overlong encoding of NUL, which UTF-8 forbids. Keys are checked as well as values, and each
  // refusal gives one warning.
  EXPECT_FALSE(s.set_int("\xC0\x80", 1));
  EXPECT_EQ(warnings.size(), 2u);
  EXPECT_EQ(reopen().get_string("name"), "gust100");
  EXPECT_EQ(store->values().size(), 1u);
}

TEST_F(Prefs, OpeningClearsTempFilesOfDeadWritersOnly) {
  // Yields a process id that no longer belongs to a running process. The waitpid below matters,
  // because an exited child keeps its id until it is reaped.
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const fs::path dead_tmp = file.string() + ".tmp." + std::to_string(dead);
  const fs::path live_tmp = file.string() + ".tmp.1";  // init is always running
  // The suffix is not a process id, so the file cannot be taken for a writer's leftover and has to
  // stay.
  const fs::path unrelated = file.string() + ".tmp.notes";
  for (const fs::path& p : {dead_tmp, live_tmp, unrelated}) write_text(p, "{\"half");
  reopen();
  EXPECT_TRUE(opened);
  EXPECT_FALSE(fs::exists(dead_tmp));
  EXPECT_TRUE(fs::exists(live_tmp));
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST(PrefsLocation, FollowsXdgDataHome) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* expect;
  };
  // An empty or relative XDG_DATA_HOME is treated as unset and HOME is used; with neither variable
  // the path is empty.
  const Case cases[] = {
      {"/data", "/home/p", "/data/ringbound/prefs.json"},
      {nullptr, "/home/p", "/home/p/.local/share/ringbound/prefs.json"},
      {"", "/home/p", "/home/p/.local/share/ringbound/prefs.json"},
      {"relative/dir", "/home/p", "/home/p/.local/share/ringbound/prefs.json"},
      {nullptr, nullptr, ""},
  };
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied because later setenv calls may invalidate what getenv returned. Afterwards the old
  // pointers serve merely to tell unset from empty when restoring.
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const std::string saved_home = old_home ? old_home : "";
  const auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    // EXPECT rather than ASSERT, so a failing row still reaches the lines that restore the
    // environment.
    EXPECT_EQ(default_prefs_path(), fs::path(c.expect)) << (c.xdg ? c.xdg : "(unset)");
  }
  set("XDG_DATA_HOME", old_xdg ? saved_xdg.c_str() : nullptr);
  set("HOME", old_home ? saved_home.c_str() : nullptr);
  EXPECT_EQ(prefs_file_in("/tmp/rb-data"), fs::path("/tmp/rb-data/prefs.json"));
}

// A child writes ascending values as fast as it can and is killed at a random moment, many times.
// After every kill the file must open cleanly and hold a value that was written, never older than
// the last write that returned.
TEST_F(Prefs, KilledWriterNeverLosesACommittedValue) {
  constexpr int kRounds = 50;
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> delay_us(0, 8000);
  std::int32_t known = 0;  // the value on disk as of the last check
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Made before the fork so that both sides share it. The parent has to close its own write end,
    // or the read loop after the kill would wait forever instead of seeing the end of the data.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      PrefsStore s;
      // The exit codes 2, 3 and 4 tell apart a failed open, a failed write and a failed report in
      // the status printed below.
      if (!s.open(file)) ::_exit(2);
      std::int32_t v = s.get_int("n");
      // A kill between the two writes leaves "s" one behind; catch up so it never lags by more.
      if (v > 0 && s.get_string("s") != std::to_string(v) && !s.set_string("s", std::to_string(v))) ::_exit(3);
      for (;;) {
        ++v;
        // The order matters: "n" is stored first, so a kill in between leaves "s" behind and never
        // ahead.
        if (!s.set_int("n", v) || !s.set_string("s", std::to_string(v))) ::_exit(3);
        // Reported only once both writes have returned.
        if (::write(fds[1], &v, sizeof v) != sizeof v) ::_exit(4);
      }
    }
    ::close(fds[1]);
    // Let the writer commit once (however slow the disk is under a loaded CI machine), then kill
    // it at a random moment of what follows.
    std::int32_t committed = known;
    std::int32_t v = 0;
    // Blocks until the first report. If the child has exited instead, read returns 0, the kill
    // still succeeds on the unreaped child and the WIFSIGNALED check below fails with its status.
    if (::read(fds[0], &v, sizeof v) == sizeof v) committed = std::max(committed, v);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Once the child is gone no more data can arrive, while reports it had already sent stay in
    // the pipe. The loop below reads them to find the last committed value.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

    while (::read(fds[0], &v, sizeof v) == sizeof v) committed = std::max(committed, v);
    ::close(fds[0]);

    PrefsStore& s = reopen();
    ASSERT_TRUE(opened) << s.last_warning();
    ASSERT_TRUE(warnings.empty());
    const std::int32_t n = s.get_int("n");
    // The write after the last reported one may or may not have landed; nothing else may show.
    EXPECT_GE(n, committed);
    // With 41 as the last report, the child may have stored 42 and died before reporting it. 43 is
    // not possible, since it is not started until 42 has been reported.
    EXPECT_LE(n, committed + 1);
    const std::string text = s.get_string("s");
    // With n at 42, "s" is "42", or "41" after a kill between the two writes. At n = 1 the earlier
    // state is a missing key, which reads as an empty string.
    EXPECT_TRUE(text == std::to_string(n) || text == (n > 1 ? std::to_string(n - 1) : std::string()))
        << "n " << n << " s " << text;
    // A killed writer may leave a temporary file, and the reopen above must have cleared it, so
    // the settings file has to be alone in the folder.
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "prefs.json") << "left behind: " << name;
    }
    // Becomes the lower bound for the next round, so a value lost between rounds is noticed as
    // well.
    known = n;
  }
  EXPECT_GE(known, kRounds) << "every round commits at least once";
}

// A child process that opens the store and writes `count` values: its own keys "<tag><i>" = i and
// the shared key "shared" = "<tag><i>". Each write that returned true is reported on `report`.
pid_t start_writer(const fs::path& file, const std::string& tag, int count, int report) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  PrefsStore s;
  if (!s.open(file)) ::_exit(2);
  for (int i = 0; i < count; ++i) {
    if (!s.set_int(tag + std::to_string(i), i) || !s.set_string("shared", tag + std::to_string(i))) ::_exit(3);
    if (report >= 0 && ::write(report, &i, sizeof i) != sizeof i) ::_exit(4);
  }
  ::_exit(0);
}

int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Two copies of the game on one data folder, writing at the same time: each one's own keys all
// survive the other's saves, and the shared key holds the last value one of them saved.
TEST_F(Prefs, TwoProcessesSharingTheFileKeepEachOthersWrites) {
  constexpr int kWrites = 60;
  ASSERT_TRUE(reopen().set_int("before", 7));
  const pid_t a = start_writer(file, "a", kWrites, -1);
  const pid_t b = start_writer(file, "b", kWrites, -1);
  ASSERT_EQ(exit_code(a), 0);
  ASSERT_EQ(exit_code(b), 0);

  PrefsStore& s = reopen();
  ASSERT_TRUE(opened) << s.last_warning();
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(s.get_int("a" + std::to_string(i)), i) << "a" << i;
    EXPECT_EQ(s.get_int("b" + std::to_string(i)), i) << "b" << i;
  }
  EXPECT_EQ(s.get_int("before"), 7) << "a value neither process touched";
  const std::string shared = s.get_string("shared");
  EXPECT_TRUE(shared == "a" + std::to_string(kWrites - 1) || shared == "b" + std::to_string(kWrites - 1)) << shared;
}

// One copy is killed (kill -9) at a random moment while the other goes on writing: every write
// the killed one acknowledged is still there, and so is every write of the other.
TEST_F(Prefs, KilledProcessSharingTheFileLosesNoAcknowledgedWrite) {
  constexpr int kRounds = 8, kWrites = 40;
  std::mt19937 rng(20261224);
  std::uniform_int_distribution<int> delay_us(0, 6000);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string ka = "r" + std::to_string(round) + "a", kb = "r" + std::to_string(round) + "b";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t a = start_writer(file, ka, 1 << 20, fds[1]);
    ::close(fds[1]);
    int acked = -1, v = 0;
    if (::read(fds[0], &v, sizeof v) == sizeof v) acked = v;  // a has saved once at least
    const pid_t b = start_writer(file, kb, kWrites, -1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(a, SIGKILL), 0);
    EXPECT_EQ(exit_code(a), 128 + SIGKILL) << "the writer stopped by itself";
    while (::read(fds[0], &v, sizeof v) == sizeof v) acked = v;
    ::close(fds[0]);
    ASSERT_EQ(exit_code(b), 0);
    ASSERT_GE(acked, 0);

    PrefsStore& s = reopen();
    ASSERT_TRUE(opened) << s.last_warning();
    EXPECT_TRUE(warnings.empty());
    for (int i = 0; i <= acked; ++i) EXPECT_EQ(s.get_int(ka + std::to_string(i)), i) << ka << i;
    for (int i = 0; i < kWrites; ++i) EXPECT_EQ(s.get_int(kb + std::to_string(i)), i) << kb << i;
    // The shared key: b's last value, or a's last (or in-flight) one if a saved after b finished.
    const std::string shared = s.get_string("shared");
    EXPECT_TRUE(shared == kb + std::to_string(kWrites - 1) || shared == ka + std::to_string(acked) ||
                shared == ka + std::to_string(acked + 1))
        << shared << " (a acknowledged " << acked << ")";
    // Earlier rounds' keys are all still there.
    for (int r = 0; r < round; ++r) EXPECT_EQ(s.get_int("r" + std::to_string(r) + "b" + std::to_string(kWrites - 1)), kWrites - 1);
  }
}

// A write this process already holds is still saved when another process changed the key, and a
// delete reaches a key only the other process wrote.
TEST_F(Prefs, SavesMergeWithWhatAnotherProcessWroteMeanwhile) {
  PrefsStore& mine = reopen();
  ASSERT_TRUE(mine.set_int("gold", 700));
  PrefsStore other;
  ASSERT_TRUE(other.open(file));
  ASSERT_TRUE(other.set_int("gold", 800));
  ASSERT_TRUE(other.set_string("name", "gust"));
  ASSERT_TRUE(mine.set_int("gold", 700)) << "the same value again";
  EXPECT_EQ(mine.get_string("name"), "gust") << "a save brings in the other's keys";
  ASSERT_TRUE(mine.delete_key("name"));
  ASSERT_TRUE(other.set_int("hero3", 1));
  PrefsStore check;
  ASSERT_TRUE(check.open(file));
  EXPECT_EQ(check.get_int("gold"), 700);
  EXPECT_FALSE(check.has_key("name"));
  EXPECT_EQ(check.get_int("hero3"), 1);
  ASSERT_TRUE(other.delete_all());
  ASSERT_TRUE(mine.set_int("gold", 5));
  ASSERT_TRUE(check.open(file));
  EXPECT_EQ(check.values().size(), 1u) << "delete_all reached every key; only the later write is left";
}

}  // namespace
}  // namespace rb::prefs
