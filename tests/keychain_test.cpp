// The keychain store against a real Secret Service (this suite runs inside
// scripts/test-keyring-session, a private D-Bus session with a throwaway gnome-keyring), and the
// macOS form against a stand-in `security` script on a temporary PATH that records every call.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ASAN 1
#endif
#if defined(CORVANE_ASAN)
// From the sanitizer's runtime; g++ ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "services/keychain.h"
#include "support/log.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// ---- small fixtures ----

using corvane::testing::TempDir;

// PATH of this process (which the keychain's child processes are looked up on) for one scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    if (const char* old = ::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_)
      ::setenv("PATH", old_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

class LogCapture {
 public:
  LogCapture() {
    setLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { setLogSink({}); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& text, bool executable = false) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
}

std::string uniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

using Factory = std::shared_ptr<KeychainService> (*)(std::string);

// A tool that says something on both streams, in turns, and fails: shows that a failed save
// carries the combined output unchanged and in write order.
constexpr const char* kFailingTool = R"(#!/bin/sh
cat >/dev/null
echo "stdout one"
echo "stderr one" >&2
echo "stdout two"
exit 3
)";

// ======================================================================================
// macOS form: a stand-in `security` that emulates a tiny keychain in files beside itself.
// Every call appends its arguments (separated by \x1f) to calls.log and its whole standard input
// to stdin.log. Interactive mode splits each complete input line like the real tool: blanks
// separate arguments, double quotes group them, a backslash takes the next character as it is.
// A file "mode" beside it changes how "add-generic-password" behaves:
//   store-empty  stores an empty password and still succeeds (a prompt that misread the pipe);
//   echo-fail    prints what it read and fails.
// ======================================================================================

constexpr const char* kStandInSecurity = R"PERL(#!/usr/bin/perl
use strict;
use warnings;
use File::Basename qw(dirname);

my $dir = dirname($0);
my $items = "$dir/items";
mkdir $items unless -d $items;

sub append { my ($f, $t) = @_; open(my $h, '>>', "$dir/$f") or die; binmode $h; print $h $t; close $h; }
sub itemPath { my ($s, $a) = @_; return "$items/" . unpack('H*', $s) . '_' . unpack('H*', $a); }
sub mode { open(my $h, '<', "$dir/mode") or return ''; local $/; my $m = <$h>; close $h; chomp $m; return $m; }

append('calls.log', join("\x1f", @ARGV) . "\n");

# "-w" carries the password for add-generic-password; for find-generic-password it is a flag.
sub options {
  my ($name, @a) = @_;
  my %o;
  while (@a) {
    my $k = shift @a;
    if ($k eq '-U') { $o{U} = 1; next; }
    if ($k eq '-w' && $name ne 'add-generic-password') { $o{w} = 1; next; }
    die "bad option $k\n" unless $k =~ /^-[saw]$/ && @a;
    $o{substr($k, 1)} = shift @a;
  }
  return %o;
}

sub command {
  my ($name, @args) = @_;
  my %o = eval { options($name, @args) };
  if ($@) { print STDERR "security: $@"; return 2; }
  unless (defined $o{s} && defined $o{a}) { print STDERR "security: -s and -a are required\n"; return 2; }
  my $p = itemPath($o{s}, $o{a});
  if ($name eq 'add-generic-password') {
    if (-e $p && !$o{U}) { print STDERR "security: The specified item already exists in the keychain.\n"; return 45; }
    my $m = mode();
    if ($m eq 'echo-fail') { print "read: @args\n"; return 1; }
    my $v = $m eq 'store-empty' ? '' : ($o{w} // '');
    open(my $h, '>', $p) or die; binmode $h; print $h $v; close $h;
    return 0;
  }
  if ($name eq 'find-generic-password' || $name eq 'delete-generic-password') {
    unless (-e $p) {
      print STDERR "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.\n";
      return 44;
    }
    if ($name eq 'delete-generic-password') { unlink $p; print "password has been deleted.\n"; return 0; }
    open(my $h, '<', $p) or die; binmode $h; local $/; my $v = <$h> // ''; close $h;
    print "$v\n" if $o{w};
    return 0;
  }
  print STDERR "security: unknown command $name\n";
  return 2;
}

sub splitLine {
  my ($line) = @_;
  my @args;
  my $i = 0;
  my $n = length $line;
  while (1) {
    $i++ while $i < $n && substr($line, $i, 1) =~ /[ \t]/;
    last if $i >= $n;
    my $arg = '';
    my $quoted = 0;
    while ($i < $n) {
      my $c = substr($line, $i, 1);
      if ($c eq '\\' && $i + 1 < $n) { $arg .= substr($line, $i + 1, 1); $i += 2; next; }
      if ($c eq '"') { $quoted = !$quoted; $i++; next; }
      last if !$quoted && $c =~ /[ \t]/;
      $arg .= $c;
      $i++;
    }
    push @args, $arg;
  }
  return @args;
}

if (@ARGV && $ARGV[0] eq '-i') {
  binmode STDIN;
  local $/;
  my $input = <STDIN> // '';
  append('stdin.log', $input);
  my $status = 0;
  # Like the real tool, only complete lines are commands; text after the last line break is not.
  while ($input =~ s/^([^\n]*)\n//) {
    my @args = splitLine($1);
    next unless @args;
    my $rc = command(@args);
    $status = $rc if $rc;
  }
  exit $status;
}
exit command(@ARGV);
)PERL";

class SecurityToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tmp_.path() / "bin";
    fs::create_directories(bin_);
    writeFile(bin_ / "security", kStandInSecurity, true);
    path_.emplace(bin_.string() + ":/usr/bin:/bin");
    kc_ = NewSecurityToolKeychain("corvanestudio");
  }

  // Each call's arguments, one list per call, in call order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(readFile(bin_ / "calls.log"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> args;
      size_t start = 0;
      for (size_t sep; (sep = line.find('\x1f', start)) != std::string::npos; start = sep + 1)
        args.push_back(line.substr(start, sep - start));
      args.push_back(line.substr(start));
      out.push_back(args);
    }
    return out;
  }
  std::string stdinLog() const { return readFile(bin_ / "stdin.log"); }
  void clearLogs() const {
    fs::remove(bin_ / "calls.log");
    fs::remove(bin_ / "stdin.log");
  }
  fs::path itemPath(const std::string& service, const std::string& account) const {
    auto hex = [](const std::string& s) {
      static const char* digits = "0123456789abcdef";
      std::string h;
      for (unsigned char c : s) h += {digits[c >> 4], digits[c & 15]};
      return h;
    };
    return bin_ / "items" / (hex(service) + "_" + hex(account));
  }
  void putItem(const std::string& service, const std::string& account, const std::string& value) {
    fs::create_directories(bin_ / "items");
    writeFile(itemPath(service, account), value);
  }
  void setMode(const std::string& mode) const { writeFile(bin_ / "mode", mode); }

  TempDir tmp_;
  fs::path bin_;
  std::optional<ScopedPath> path_;
  std::shared_ptr<KeychainService> kc_;
};

using Args = std::vector<std::string>;

TEST_F(SecurityToolTest, EachOperationRunsTheToolWithExactlyItsArgumentsAndTheKeyOnlyOnStdin) {
  const std::string key = R"(sk-"quoted" back\slash	tab)";
  LogCapture log;
  ASSERT_TRUE(kc_->Save("apikey_cfg_1", key).has_value());

  EXPECT_EQ(calls(), (std::vector<Args>{
                         {"delete-generic-password", "-s", "corvanestudio", "-a", "apikey_cfg_1"},
                         {"-i"},
                         {"find-generic-password", "-s", "corvanestudio", "-a", "apikey_cfg_1", "-w"},
                     }));
  EXPECT_EQ(stdinLog(),
            "add-generic-password -s \"corvanestudio\" -a \"apikey_cfg_1\" -U -w "
            "\"sk-\\\"quoted\\\" back\\\\slash\ttab\"\n");
  EXPECT_EQ(readFile(itemPath("corvanestudio", "apikey_cfg_1")), key);
  EXPECT_TRUE(log.lines().empty());

  clearLogs();
  auto loaded = kc_->Load("apikey_cfg_1");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, key);
  kc_->Delete("apikey_cfg_1");
  EXPECT_EQ(calls(), (std::vector<Args>{
                         {"find-generic-password", "-s", "corvanestudio", "-a", "apikey_cfg_1", "-w"},
                         {"delete-generic-password", "-s", "corvanestudio", "-a", "apikey_cfg_1"},
                     }));
  EXPECT_FALSE(fs::exists(itemPath("corvanestudio", "apikey_cfg_1")));
}

TEST_F(SecurityToolTest, TheKeyNeverStandsInAnyArgumentList) {
  const std::vector<std::string> keys = {"sk-ant-api03-abcdef", "Zq9 Zq9", "\"QUOTED\"", ""};
  for (const auto& key : keys) {
    SCOPED_TRACE("key \"" + key + "\"");
    clearLogs();
    ASSERT_TRUE(kc_->Save("apikey_test", key).has_value());
    ASSERT_EQ(kc_->Load("apikey_test").value_or("<error>"), key);
    kc_->Delete("apikey_test");
    auto all = calls();
    ASSERT_EQ(all.size(), 5u);
    if (key.empty()) continue;
    for (const auto& args : all)
      for (const auto& a : args) EXPECT_EQ(a.find(key), std::string::npos) << a;
  }
}

TEST_F(SecurityToolTest, ReplaceTrimAndEmptyValues) {
  ASSERT_TRUE(kc_->Save("apikey_a", "first").has_value());
  ASSERT_TRUE(kc_->Save("apikey_a", "second").has_value());
  EXPECT_EQ(kc_->Load("apikey_a").value_or("<error>"), "second");

  // Surrounding white space never comes back from Load; a trailing line break cannot even stand
  // on the tool's command line, so it is left out of what is stored.
  ASSERT_TRUE(kc_->Save("apikey_b", "  spaced key\t\n").has_value());
  EXPECT_EQ(readFile(itemPath("corvanestudio", "apikey_b")), "spaced key");
  EXPECT_EQ(kc_->Load("apikey_b").value_or("<error>"), "spaced key");

  // An empty password is stored and read back as the empty text, which is not an error.
  ASSERT_TRUE(kc_->Save("apikey_c", "").has_value());
  auto empty = kc_->Load("apikey_c");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST_F(SecurityToolTest, LoadTrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string stored, loaded;
  } cases[] = {
      {"key\n", "key"},
      {" \t key \r\n", "key"},
      {"\xC2\xA0key\xE3\x80\x80", "key"},                // no-break space, ideographic space
      {"\xE2\x80\xA8" "key\xE2\x80\x89\xC2\x85", "key"},  // line separator, thin space, NEL
      {"in side", "in side"},
      {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},            // zero-width space is not white space
      {"key\x85", "key\x85"},                            // a stray byte is not NEL
      {"\xE4\xB8\xAD\xE6\x96\x87 ", "\xE4\xB8\xAD\xE6\x96\x87"},
      {" \n ", ""},
  };
  for (const auto& c : cases) {
    putItem("corvanestudio", "apikey_t", c.stored);
    auto loaded = kc_->Load("apikey_t");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, c.loaded) << "stored: " << c.stored;
  }
}

TEST_F(SecurityToolTest, LoadAndDeleteOfAMissingItem) {
  auto missing = kc_->Load("apikey_none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "keychain load failed: exit status 44");
  ASSERT_TRUE(missing.error().cause);
  EXPECT_EQ(missing.error().cause->message, "exit status 44");

  kc_->Delete("apikey_none");  // the tool fails; Delete has nothing to report
  EXPECT_EQ(calls().back(), (Args{"delete-generic-password", "-s", "corvanestudio", "-a", "apikey_none"}));
}

TEST_F(SecurityToolTest, ItemsOfOtherServicesAreNeverTouched) {
  putItem("otherservice", "apikey_x", "theirs");
  ASSERT_TRUE(kc_->Save("apikey_x", "ours").has_value());
  ASSERT_TRUE(kc_->Save("apikey_x", "ours again").has_value());
  kc_->Delete("apikey_x");
  EXPECT_EQ(readFile(itemPath("otherservice", "apikey_x")), "theirs");
  EXPECT_FALSE(fs::exists(itemPath("corvanestudio", "apikey_x")));
  for (const auto& args : calls()) EXPECT_EQ(std::count(args.begin(), args.end(), "otherservice"), 0);
  EXPECT_EQ(stdinLog().find("otherservice"), std::string::npos);
}

TEST_F(SecurityToolTest, ASaveThatStoresSomethingElseFailsAndLeavesNoItem) {
  setMode("store-empty");
  LogCapture log;
  auto saved = kc_->Save("apikey_cfg_9", "sk-live-123");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "keychain save failed: the stored value does not read back as given");
  EXPECT_FALSE(fs::exists(itemPath("corvanestudio", "apikey_cfg_9")));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("keychain save failed"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("apikey_cfg_9"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("sk-live-123"), std::string::npos) << lines[0];
}

TEST_F(SecurityToolTest, AFailingToolGivesItsOutputToTheCallerButNeverTheKeyToTheLog) {
  setMode("echo-fail");
  LogCapture log;
  auto saved = kc_->Save("apikey_cfg_2", "sk-echoed-secret");
  ASSERT_FALSE(saved.has_value());
  // The caller gets the tool's words unchanged, whatever they hold.
  EXPECT_EQ(saved.error().message,
            "keychain save failed: read: -s corvanestudio -a apikey_cfg_2 -U -w sk-echoed-secret\n");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("sk-echoed-secret"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("apikey_cfg_2"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("exit status 1"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1) << "one line: " << lines[0];
}

TEST_F(SecurityToolTest, TextsThatWouldBreakTheCommandLineAreRefusedBeforeTheToolRuns) {
  struct Case {
    std::string name, account, value;
  } cases[] = {
      {"line break in the key", "apikey_a", "abc\ndelete-keychain login.keychain"},
      {"carriage return in the key", "apikey_a", "abc\rdef"},
      {"NUL in the key", "apikey_a", std::string("abc\0def", 7)},
      {"line break in the account", "apikey_a\nadd-generic-password -s x -a y", "k"},
      {"overlong key", "apikey_a", std::string(4096, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearLogs();
    LogCapture log;
    auto saved = kc_->Save(c.account, c.value);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message.rfind("keychain save failed: ", 0), 0u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(stdinLog(), "");
  }
}

// ======================================================================================
// Failures shared by both backends: the tool fails with output, or is not there at all.
// ======================================================================================

struct Backend {
  const char* name;
  const char* tool;
  Factory make;
};
const Backend kBackends[] = {
    {"Security", "security", NewSecurityToolKeychain},
    {"SecretTool", "secret-tool", NewSecretToolKeychain},
};

class ToolFailureTest : public ::testing::TestWithParam<Backend> {};

TEST_P(ToolFailureTest, AToolThatFailsGivesItsCombinedOutputInWriteOrder) {
  TempDir tmp;
  writeFile(tmp.path() / GetParam().tool, kFailingTool, true);
  ScopedPath path(tmp.path().string() + ":/usr/bin:/bin");
  auto kc = GetParam().make("corvanestudio");
  LogCapture log;

  auto saved = kc->Save("apikey_cfg_1", "sk-secret");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "keychain save failed: stdout one\nstderr one\nstdout two\n");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("keychain save failed"), std::string::npos);
  EXPECT_NE(lines[0].find("stderr one"), std::string::npos);
  EXPECT_EQ(lines[0].find("sk-secret"), std::string::npos);

  auto loaded = kc->Load("apikey_cfg_1");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message, "keychain load failed: exit status 3");
  ASSERT_TRUE(loaded.error().cause);
  EXPECT_EQ(loaded.error().cause->message, "exit status 3");
  kc->Delete("apikey_cfg_1");
}

TEST_P(ToolFailureTest, AMissingToolFailsEverySaveAndLoadAndNoDelete) {
  TempDir empty;
  ScopedPath path(empty.path().string());
  auto kc = GetParam().make("corvanestudio");
  LogCapture log;

  auto saved = kc->Save("apikey_cfg_1", "sk-secret");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "keychain save failed: ");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The log says why, although the error text has nothing after its prefix.
  EXPECT_NE(lines[0].find(GetParam().tool), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("sk-secret"), std::string::npos) << lines[0];

  auto loaded = kc->Load("apikey_cfg_1");
  ASSERT_FALSE(loaded.has_value());
  ASSERT_TRUE(loaded.error().cause);
  EXPECT_FALSE(loaded.error().cause->message.empty());
  EXPECT_EQ(loaded.error().message, "keychain load failed: " + loaded.error().cause->message);
  kc->Delete("apikey_cfg_1");
}

INSTANTIATE_TEST_SUITE_P(Backends, ToolFailureTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// ======================================================================================
// The real Secret Service (gnome-keyring inside this suite's private session bus).
// ======================================================================================

#if !defined(__APPLE__)

// The items that `secret-tool search` finds for the attributes, as its text report.
std::string searchItems(const std::string& service, const std::string& account) {
  ProcessSpec spec;
  spec.argv = {"secret-tool", "search", "--all", "service", service, "account", account};
  spec.capture = ProcessSpec::Capture::StdoutAndStderr;  // attributes are written to stderr
  auto out = runProcess(spec);
  return out ? out->output : "<secret-tool failed to start>";
}

int countItems(const std::string& report) {
  int n = 0;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[/", 0) == 0) ++n;
  return n;
}

// Only the throwaway keyring may be written to, never the keyring of a desktop session.
bool insideThrowawayKeyring() { return ::getenv("CORVANE_TEST_KEYRING_SESSION") != nullptr; }
constexpr const char* kNotInsideKeyring =
    "not inside a throwaway keyring: run through scripts/test-keyring-session";

// The two ways of reaching the Secret Service, and the cause each gives for a missing item.
struct ServiceBackend {
  const char* name;
  Factory make;
  const char* missingCause;
};
const ServiceBackend kServiceBackends[] = {
    {"SecretTool", NewSecretToolKeychain, "exit status 1"},
    {"Libsecret", NewLibsecretKeychain, "no such item"},
};
void PrintTo(const ServiceBackend& b, std::ostream* os) { *os << b.name; }

class SecretServiceTest : public ::testing::TestWithParam<ServiceBackend> {
 protected:
  void SetUp() override {
    if (!insideThrowawayKeyring()) GTEST_SKIP() << kNotInsideKeyring;
    service_ = uniqueName("corvane-test");
    kc_ = GetParam().make(service_);
  }
  std::string service_;
  std::shared_ptr<KeychainService> kc_;
};

TEST_P(SecretServiceTest, SaveLoadAndReplaceKeepOneLabelledItem) {
  ASSERT_TRUE(kc_->Save("apikey_cfg_1", "sk-first").has_value());
  EXPECT_EQ(kc_->Load("apikey_cfg_1").value_or("<error>"), "sk-first");
  ASSERT_TRUE(kc_->Save("apikey_cfg_1", "sk-second").has_value());
  EXPECT_EQ(kc_->Load("apikey_cfg_1").value_or("<error>"), "sk-second");

  auto report = searchItems(service_, "apikey_cfg_1");
  EXPECT_EQ(countItems(report), 1) << report;
  EXPECT_NE(report.find("label = " + service_ + ": apikey_cfg_1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("attribute.service = " + service_ + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("attribute.account = apikey_cfg_1\n"), std::string::npos) << report;
}

TEST_P(SecretServiceTest, LoadTrimsWhatWasStored) {
  struct Case {
    std::string saved, loaded;
  } cases[] = {
      {"sk-key\n", "sk-key"},
      {"  sk-key  ", "sk-key"},
      {"\t sk key \r\n", "sk key"},
      {"\xC2\xA0sk-key\xE3\x80\x80\n", "sk-key"},
      {"sk-\xE4\xB8\xAD\xE6\x96\x87", "sk-\xE4\xB8\xAD\xE6\x96\x87"},
      {std::string("sk\0key\n", 7), std::string("sk\0key", 6)},  // every byte, not a C string
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(kc_->Save("apikey_trim", c.saved).has_value());
    EXPECT_EQ(kc_->Load("apikey_trim").value_or("<error>"), c.loaded) << "saved: " << c.saved;
  }
}

TEST_P(SecretServiceTest, AnEmptyValueLoadsAsTheEmptyTextAndAMissingItemIsAnError) {
  ASSERT_TRUE(kc_->Save("apikey_empty", "").has_value());
  auto empty = kc_->Load("apikey_empty");
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(countItems(searchItems(service_, "apikey_empty")), 1);

  auto missing = kc_->Load("apikey_never_saved");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, std::string("keychain load failed: ") + GetParam().missingCause);
  ASSERT_TRUE(missing.error().cause);
  EXPECT_EQ(missing.error().cause->message, GetParam().missingCause);
}

TEST_P(SecretServiceTest, DeleteRemovesTheItemAndIgnoresAMissingOne) {
  kc_->Delete("apikey_never_saved");
  ASSERT_TRUE(kc_->Save("apikey_kept", "sk-kept").has_value());
  ASSERT_TRUE(kc_->Save("apikey_gone", "sk-gone").has_value());
  kc_->Delete("apikey_gone");
  EXPECT_FALSE(kc_->Load("apikey_gone").has_value());
  EXPECT_EQ(countItems(searchItems(service_, "apikey_gone")), 0);
  EXPECT_EQ(kc_->Load("apikey_kept").value_or("<error>"), "sk-kept") << "another account's key went too";
  kc_->Delete("apikey_gone");
  // The account is usable again afterwards.
  ASSERT_TRUE(kc_->Save("apikey_gone", "sk-back").has_value());
  EXPECT_EQ(kc_->Load("apikey_gone").value_or("<error>"), "sk-back");
}

TEST_P(SecretServiceTest, ItemsOfOtherServiceNamesAreNeverReadChangedOrRemoved) {
  const std::string otherName = uniqueName("other-service");
  auto other = GetParam().make(otherName);
  ASSERT_TRUE(other->Save("apikey_shared", "theirs").has_value());

  EXPECT_FALSE(kc_->Load("apikey_shared").has_value());
  ASSERT_TRUE(kc_->Save("apikey_shared", "ours").has_value());
  ASSERT_TRUE(kc_->Save("apikey_shared", "ours again").has_value());
  EXPECT_EQ(other->Load("apikey_shared").value_or("<error>"), "theirs");
  kc_->Delete("apikey_shared");
  EXPECT_EQ(other->Load("apikey_shared").value_or("<error>"), "theirs");
  EXPECT_EQ(countItems(searchItems(otherName, "apikey_shared")), 1);
  EXPECT_FALSE(kc_->Load("apikey_shared").has_value());
}

TEST_P(SecretServiceTest, ThePlatformStoreOfThisSystemIsTheSecretService) {
  auto kc = NewKeychainService(service_);
  ASSERT_TRUE(kc->Save("apikey_platform", "sk-platform").has_value());
  EXPECT_EQ(kc_->Load("apikey_platform").value_or("<error>"), "sk-platform");
  EXPECT_EQ(countItems(searchItems(service_, "apikey_platform")), 1);
}

TEST_P(SecretServiceTest, ManyConcurrentSavesAndLoads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string account = "apikey_cfg_" + std::to_string(t);
      for (int r = 0; r < kRounds; ++r) {
        const std::string value = "sk-" + std::to_string(t) + "-" + std::to_string(r);
        if (auto s = kc_->Save(account, value); !s) {
          failures[t] += "save: " + s.error().message + "\n";
          continue;
        }
        auto loaded = kc_->Load(account);
        if (!loaded)
          failures[t] += "load: " + loaded.error().message + "\n";
        else if (*loaded != value)
          failures[t] += "load gave " + *loaded + " for " + value + "\n";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    const std::string account = "apikey_cfg_" + std::to_string(t);
    EXPECT_EQ(kc_->Load(account).value_or("<error>"), "sk-" + std::to_string(t) + "-" + std::to_string(kRounds - 1));
    EXPECT_EQ(countItems(searchItems(service_, account)), 1);
  }
}

TEST_P(SecretServiceTest, ConcurrentSavesOfOneAccountLeaveOneOfTheValues) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { (void)kc_->Save("apikey_contended", "sk-" + std::to_string(t)); });
  for (auto& th : threads) th.join();
  auto loaded = kc_->Load("apikey_contended");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->rfind("sk-", 0), 0u) << *loaded;
  EXPECT_EQ(countItems(searchItems(service_, "apikey_contended")), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, SecretServiceTest, ::testing::ValuesIn(kServiceBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys written through secret-tool stay readable through libsecret, and the other way round: a
// studio that changes its backend keeps its users' keys. The Secret Service replaces an item on
// store only when the item holds every attribute given, so libsecret's store (which adds its schema
// name) would put a second item beside one of secret-tool's: saving over one must leave one item.
class SecretServiceCompatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!insideThrowawayKeyring()) GTEST_SKIP() << kNotInsideKeyring;
    service_ = uniqueName("corvane-compat");
    tool_ = NewSecretToolKeychain(service_);
    lib_ = NewLibsecretKeychain(service_);
  }
  std::string service_;
  std::shared_ptr<KeychainService> tool_, lib_;
};

TEST_F(SecretServiceCompatTest, EachBackendLoadsReplacesAndDeletesTheOthersItems) {
  struct Case {
    const char* name;
    KeychainService* writer;
    KeychainService* other;
  } cases[] = {
      {"saved by secret-tool", tool_.get(), lib_.get()},
      {"saved by libsecret", lib_.get(), tool_.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string account = uniqueName("apikey_cross");
    ASSERT_TRUE(c.writer->Save(account, "sk-written\n").has_value());
    EXPECT_EQ(c.other->Load(account).value_or("<error>"), "sk-written");

    ASSERT_TRUE(c.other->Save(account, "sk-over").has_value());
    EXPECT_EQ(c.writer->Load(account).value_or("<error>"), "sk-over");
    auto report = searchItems(service_, account);
    EXPECT_EQ(countItems(report), 1) << report;
    EXPECT_NE(report.find("label = " + service_ + ": " + account + "\n"), std::string::npos) << report;

    ASSERT_TRUE(c.writer->Save(account, "sk-again").has_value());
    c.other->Delete(account);
    EXPECT_EQ(countItems(searchItems(service_, account)), 0);
    EXPECT_FALSE(c.writer->Load(account).has_value());
  }
}

TEST_F(SecretServiceCompatTest, ThePlatformStoreIsTheInProcessOne) {
  auto missing = NewKeychainService(service_)->Load("apikey_never_saved");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "keychain load failed: no such item");
}

// A NUL would end the name early, where libsecret reads it, and so reach another account's item.
TEST_F(SecretServiceCompatTest, LibsecretRefusesNamesThatCannotBeAttributes) {
  ASSERT_TRUE(lib_->Save("apikey_a", "sk-a").has_value());
  struct Case {
    const char* name;
    std::string service, account;
  } cases[] = {
      {"NUL in the account", service_, std::string("apikey_a\0b", 10)},
      {"NUL in the service", service_ + std::string("\0x", 2), "apikey_a"},
      {"account not UTF-8", service_, "apikey_\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kc = NewLibsecretKeychain(c.service);
    LogCapture log;
    auto saved = kc->Save(c.account, "sk-intruder");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message.rfind("keychain save failed: ", 0), 0u);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("sk-intruder"), std::string::npos) << lines[0];
    auto loaded = kc->Load(c.account);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message.rfind("keychain load failed: ", 0), 0u);
    kc->Delete(c.account);
    EXPECT_EQ(lib_->Load("apikey_a").value_or("<error>"), "sk-a");
  }
}

// Bytes the process has allocated and not freed, as its allocator counts them.
size_t heapInUse() {
#if defined(CORVANE_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A chat looks its key up every time, so a look-up must give back all it takes: a studio that kept
// 1.5 KB per look-up grew without end. Reachable or not, memory that stays is counted here.
TEST_F(SecretServiceCompatTest, ALookUpKeepsNoMemory) {
  ASSERT_TRUE(lib_->Save("apikey_cfg_1", "sk-kept").has_value());
  const auto lookUps = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(lib_->Load("apikey_cfg_1").value_or("<error>"), "sk-kept");
  };
  lookUps(50);  // the connection, the session and the allocator's pools are set up by now
  constexpr int kLookUps = 400;
  const size_t before = heapInUse();
  lookUps(kLookUps);
  const size_t after = heapInUse();
  const double perLookUp = after > before ? double(after - before) / kLookUps : 0;
  EXPECT_LT(perLookUp, 100) << (after - before) << " bytes kept by " << kLookUps << " look-ups";
}

// Without a reachable Secret Service each call reports the bus's own words. It runs in a fresh
// process, since libsecret keeps the first bus connection of a process for good.
TEST(LibsecretUnreachableTest, SaveAndLoadFailWithTheCauseAndDeleteIsQuiet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto problems = [] {
    std::string p;
    auto kc = NewLibsecretKeychain("corvanestudio");
    LogCapture log;
    auto saved = kc->Save("apikey_cfg_1", "sk-unreachable");
    if (saved || saved.error().message.rfind("keychain save failed: ", 0) != 0 ||
        saved.error().message.size() == std::string_view("keychain save failed: ").size())
      p += "save: " + (saved ? std::string("succeeded") : saved.error().message) + "\n";
    auto lines = log.lines();
    if (lines.size() != 1 || lines[0].find("sk-unreachable") != std::string::npos ||
        lines[0].find("apikey_cfg_1") == std::string::npos)
      p += "log: " + (lines.empty() ? std::string("nothing") : lines[0]) + "\n";
    auto loaded = kc->Load("apikey_cfg_1");
    if (loaded || !loaded.error().cause || loaded.error().cause->message.empty() ||
        loaded.error().cause->message == "no such item" ||
        loaded.error().message != "keychain load failed: " + loaded.error().cause->message)
      p += "load: " + (loaded ? *loaded : loaded.error().message) + "\n";
    kc->Delete("apikey_cfg_1");
    return p;
  };
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
        std::string p = problems();
        std::fputs(p.c_str(), stderr);
        std::_Exit(p.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

#endif  // !__APPLE__

}  // namespace
}  // namespace corvane
