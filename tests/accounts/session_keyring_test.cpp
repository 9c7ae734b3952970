// The session file with the desktop's real keyring: gnome-keyring-daemon on a
// private D-Bus bus of this test process (a bus that activates nothing, so a
// stopped keyring stays absent), unlocked, locked, absent and hung.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "accounts/session_protection.h"
#include "auth_test_support.h"
#include "platform/keyring/libsecret_keyring.h"

namespace corvamote::accounts {
namespace {

using namespace std::chrono_literals;
using platform::keyring::LibsecretKeyring;
using testing::make_auth;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;

constexpr const char* kKeyringPassword = "keyring-password";

// Starts a program and returns its process ID, or -1 if fork fails, which stop() takes as nothing
// to stop. A negative descriptor leaves that stream as inherited. The child is killed when its
// parent dies, so a crashed run leaves no daemon behind; it exits with 127 if the program can't be
// run.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extra_env, int stdin_fd, int stdout_fd) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Copies made by dup2 don't inherit close-on-exec, so the pipe ends opened with O_CLOEXEC vanish
  // at exec while stdin and stdout stay open.
  if (stdin_fd >= 0) ::dup2(stdin_fd, STDIN_FILENO);
  if (stdout_fd >= 0) ::dup2(stdout_fd, STDOUT_FILENO);
  // putenv keeps the pointer rather than a copy; the strings in extra_env last until exec.
  for (const auto& assignment : extra_env) ::putenv(const_cast<char*>(assignment.c_str()));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Ends a child and waits for it. SIGCONT comes first because a process halted by SIGSTOP would not
// act on SIGTERM. The pid becomes -1, so TearDown may call this again after a test that stopped
// the keyring itself.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// One private bus for the whole process: GLib keeps its session-bus
// connection for the life of the process.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto config = dir_.path() / "bus.conf";
    // The temporary stream closes at the end of this statement, so the daemon finds the whole
    // file.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir_.path().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, {}, -1, out[1]);
    ::close(out[1]);
    // The daemon prints its address as one line. This process has closed its own write end, so if
    // the daemon dies early the read ends and the address stays empty.
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The bus goes away before this process does; that must not end it.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  void TearDown() override { stop(pid_); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

// Registered before main runs, so the bus is up before the first test. googletest owns the object
// and deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

const StoredSession kSession{"access-secret", "refresh-secret", "id-secret", 1700000000000, "a@b.c", "client"};

// Gives each test its own keyring daemon with its own home, and a separate folder for the session
// file. TearDown stops the daemon while its home still exists.
class SessionWithKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    start_keyring();
  }
  void TearDown() override { stop(keyring_pid); }

  // Feeds the password through a pipe, since --unlock reads it from stdin until the end, then
  // polls until the keyring answers. Called again after a stop, it uses the same home and
  // password.
  void start_keyring() {
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const std::string h = home.path().string();
    keyring_pid = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                        {"HOME=" + h, "XDG_DATA_HOME=" + h + "/data", "XDG_RUNTIME_DIR=" + h + "/run"}, in[0], -1);
    ::close(in[0]);
    ASSERT_EQ(::write(in[1], kKeyringPassword, std::strlen(kKeyringPassword)), static_cast<ssize_t>(std::strlen(kKeyringPassword)));
    ::close(in[1]);
    // Ready once it answers a lookup.
    LibsecretKeyring probe(2s);
    const auto deadline = std::chrono::steady_clock::now() + 60s;  // a net, with room for a busy machine
    while (std::chrono::steady_clock::now() < deadline) {
      // ok() means only that the keyring answered; no entry named probe is needed.
      if (probe.lookup("probe").ok()) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "gnome-keyring-daemon did not come up";
  }
  // Locks the login collection through a separate gdbus process. The address comes from the
  // variable PrivateBus sets, so the bus must be up; the single quotes keep it one word for the
  // shell.
  void lock_keyring() {
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string command = "gdbus call --address '" + address +
                          "' --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                          "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\""
                          " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // A keyring that answers does so in milliseconds: the deadline leaves room
  // for a busy machine, and the bounds below stay far under it.
  std::shared_ptr<AuthState> load(std::chrono::milliseconds deadline = 20s) {
    // A new AuthState and a new keyring client each time, so a later load sees only what the file
    // and the daemon hold, as after a restart.
    return make_auth(build_settings(), data.path(), std::make_shared<LibsecretKeyring>(deadline));
  }
  std::filesystem::path file() const { return data.path() / "session.json"; }

  TempDir home;
  TempDir data;
  pid_t keyring_pid = -1;
};

TEST_F(SessionWithKeyring, AnUnlockedKeyringKeepsTheKeyAndTheFileIsEncrypted) {
  set_session(*load(), kSession);
  const std::string bytes = read_text(file());
  EXPECT_TRUE(is_sealed(bytes));
  for (const char* secret : {"access-secret", "refresh-secret", "id-secret"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos);
  }
  EXPECT_EQ(mode_of(file()), 0600u);
  auto key = LibsecretKeyring().lookup("session-file-key");
  ASSERT_TRUE(key.ok()) << key.error();
  // A missing entry is no error for lookup, so ok() alone would not prove that the key was stored.
  ASSERT_TRUE(key->has_value());
  EXPECT_EQ((*key)->size(), 64u);

  EXPECT_EQ(get_session(*load()), kSession);
}

TEST_F(SessionWithKeyring, ALockedKeyringNeitherPromptsNorLosesTheSession) {
  set_session(*load(), kSession);
  const std::string sealed = read_text(file());
  lock_keyring();

  const auto start = std::chrono::steady_clock::now();
  auto auth = load();
  EXPECT_FALSE(get_session(*auth));  // the key is out of reach for now
  EXPECT_EQ(read_text(file()), sealed);

  const StoredSession newer{"access-2", std::nullopt, std::nullopt, 5, std::nullopt, "client"};
  set_session(*auth, newer);
  // The measured time starts before the load, so load and save together must stay under 10 s.
  // Waiting on a prompt until the 20 s deadline would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(read_text(file()), stored_session_to_json(newer));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(get_session(*load()), newer);
}

TEST_F(SessionWithKeyring, WithoutAKeyringTheSessionIsKeptAsPlainOwnerOnlyText) {
  set_session(*load(), kSession);
  const std::string sealed = read_text(file());
  stop(keyring_pid);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(get_session(*load()));
  EXPECT_EQ(read_text(file()), sealed);
  auto auth = load();
  set_session(*auth, kSession);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(read_text(file()), stored_session_to_json(kSession));
  EXPECT_EQ(get_session(*load()), kSession);

  // Back with the keyring, the plain file is read and the next write seals it.
  start_keyring();
  auth = load();
  EXPECT_EQ(get_session(*auth), kSession);
  set_session(*auth, kSession);
  EXPECT_TRUE(is_sealed(read_text(file())));
}

TEST_F(SessionWithKeyring, AKeyringThatHangsHoldsNothingUpForLong) {
  set_session(*load(), kSession);
  const std::string sealed = read_text(file());
  ::kill(keyring_pid, SIGSTOP);

  const auto start = std::chrono::steady_clock::now();
  // 300 ms instead of 20 s, because here the deadline is really reached: the halted daemon still
  // holds its name on the bus but doesn't reply.
  auto auth = load(300ms);
  EXPECT_FALSE(get_session(*auth));
  EXPECT_EQ(read_text(file()), sealed);
  set_session(*auth, kSession);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the bus's own time-out is 25 s
  EXPECT_EQ(read_text(file()), stored_session_to_json(kSession));
  ::kill(keyring_pid, SIGCONT);
}

}  // namespace
}  // namespace corvamote::accounts
