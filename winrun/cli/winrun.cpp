// winrun's commands: the job submitted through vsub, its host and messages polled through
// vjobs and vread, the token decrypted, and rdesktop given the password on its standard input.
#include "winrun.h"
#include "confdir/confdir.h"
#include "path/lookpath.h"

#include "buildinfo/buildinfo.h"
#include "cmd/execcmd.h"
#include "des.h"
#include "log/logger.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace winrun {

// The extern declaration in winrun.h gives this const array external linkage; without it the name
// would be local to this file.
const char kDeskhostPath[] = "C:\\vorntop\\bin\\deskhost.exe";

namespace {

using zel::shell::Context;
using zel::shell::Result;

const char *const kBlanks = " \t\r\n\v\f";

// Blank-only text has to return early: the search gives npos there, and substr from npos would
// throw.
std::string trim(const std::string &s) {
  size_t start = s.find_first_not_of(kBlanks);
  if (start == std::string::npos) return "";
  return s.substr(start, s.find_last_not_of(kBlanks) - start + 1);
}

// The text with each CR that ends a line taken away.
std::string withoutCr(const std::string &text) {
  std::string out;
  // A CR counts only when an LF follows it, so a lone CR and one that ends the text both stay:
  // "a\r\nb\r" becomes "a\nb\r".
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// Serves the debug lines and also rRun, where the application and its arguments become one vsub
// argument: "notepad.exe" and "a.txt" give "notepad.exe a.txt".
std::string joined(const std::vector<std::string> &words) {
  std::string s;
  for (const auto &w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which bytes above 0x7f can be in a signed char.
std::string lowered(std::string s) {
  for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True only when the number takes up the whole text: "1024" passes, while "10a" stops early, " 10"
// and "" hold no number at the start, and a value too big for long long is reported as out of
// range.
bool wholeNumber(const std::string &s) {
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Waits before the next ask, or ends the wait with an error when the bound is reached.
std::expected<void, std::string> nextTry(long &asked, const Polling &polling,
                                         const std::string &what) {
  // The caller keeps the count, and this is called after each ask without an answer. With tries at
  // 3 the first two calls sleep and the third fails at once, so no wait is spent before giving up;
  // with tries at 0 the bound is never checked.
  ++asked;
  if (polling.tries > 0 && asked >= polling.tries)
    return std::unexpected(what + " after " + std::to_string(asked) + " tries");
  std::this_thread::sleep_for(polling.interval);
  return {};
}

// Only in.bad() counts as a read failure. An empty file sets the fail state on the string stream
// instead, so it comes back as "" and the JSON parser is what refuses it.
std::expected<std::string, std::string> readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("open " + path + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("read " + path + ": " + std::strerror(errno));
  return text.str();
}

// The field's own type chooses which kind of JSON value is accepted. The check must come before
// get, which would throw on a string field given a number, and would quietly cut 1.5 down to 1 for
// an integer field. A null leaves the field at its default.
template <typename T>
std::expected<void, std::string> readField(const nlohmann::json &v, const char *key, T &field) {
  if (v.is_null()) return {};
  bool fits = false;
  if constexpr (std::is_same_v<T, std::string>)
    fits = v.is_string();
  else if constexpr (std::is_same_v<T, bool>)
    fits = v.is_boolean();
  else
    fits = v.is_number_integer();
  if (!fits)
    return std::unexpected(std::string("ldap.json: the value of ") + key + " has the wrong type");
  field = v.get<T>();
  return {};
}

// Keys that differ only in case reach the same field. The JSON object is visited in sorted name
// order, so with both "BASEDN" and "BaseDN" present the second is read later and its value stays.
// An unknown key returns success, so other settings may live in the same file.
std::expected<void, std::string> readLdapKey(vntool::LdapServer &s, const std::string &name,
                                             const nlohmann::json &v) {
  std::string key = lowered(name);
  if (key == "type") return readField(v, "Type", s.Type);
  if (key == "url") return readField(v, "Url", s.Url);
  if (key == "binduser") return readField(v, "BindUser", s.BindUser);
  if (key == "bindpasswd") return readField(v, "BindPasswd", s.BindPasswd);
  if (key == "basedn") return readField(v, "BaseDN", s.BaseDN);
  if (key == "usercn") return readField(v, "UserCN", s.UserCN);
  if (key == "groupcn") return readField(v, "GroupCN", s.GroupCN);
  if (key == "baseuid") return readField(v, "BaseUid", s.BaseUid);
  if (key == "homedir") return readField(v, "HomeDir", s.HomeDir);
  if (key == "nameattr") return readField(v, "NameAttr", s.NameAttr);
  if (key == "enableposix") return readField(v, "EnablePosix", s.EnablePosix);
  if (key == "loginshell") return readField(v, "LoginShell", s.LoginShell);
  if (key == "domainadmin") return readField(v, "DomainAdmin", s.DomainAdmin);
  if (key == "enablesamba") return readField(v, "EnableSamba", s.EnableSamba);
  return {};
}

// getpwuid_r returns 0 with a null result when the user has no entry, so both are checked. The
// name points into buf and must be copied into a string before the buffer goes away.
Text currentUser() {
  uid_t uid = getuid();
  std::vector<char> buf(16384);
  passwd pw{}, *found = nullptr;
  int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || !found) return std::unexpected("user: unknown userid " + std::to_string(uid));
  return std::string(pw.pw_name);
}

// The password of a job's token, with the failure logged as the callers report it.
Text decryptToken(const std::string &token) {
  // An unreadable key and an undecodable token take the same path: one general line in the log,
  // and the precise reason in the returned error.
  auto key = desKey();
  auto password = key ? DesECBDecrypt(token, *key) : Text(std::unexpected(key.error()));
  if (!password) zel::logger::Stderr().Error("Decrypt token error");
  return password;
}

// Starts program and leaves it running after winrun ends. The one runner waits for its child,
// so a shell in between starts the program in the background, input still on its standard
// input, and returns at once; the program and its arguments are that shell's positional
// parameters, never syntax.
std::expected<void, std::string> startDetached(const std::string &program,
                                               const std::vector<std::string> &args,
                                               const std::string &input) {
  // Looked up beforehand because the shell starts the program in the background with its error
  // output discarded, so a missing program would otherwise go unnoticed.
  if (!zel::path::LookPath(program))
    return std::unexpected("exec: \"" + program + "\": executable file not found in $PATH");
  // A background command's standard input is the null device before its own redirections, so
  // the input is kept on descriptor 3 first.
  std::vector<std::string> shellArgs{"-c", "exec 3<&0; \"$0\" \"$@\" <&3 3<&- >/dev/null 2>&1 &",
                                     program};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  // Ok() tells only that the shell did its part; how the background program fares later is not
  // seen here.
  auto r = zel::cmd::ExecCmd({}, "/bin/sh", shellArgs, input);
  if (!r.Ok()) return std::unexpected(r.error);
  return {};
}

// The job's messages as they may be logged: the logon token posted among them is hidden.
std::string withoutToken(const std::string &messages) {
  // The search covers the whole line, so whatever stands before the mark is kept: "MESSAGE:
  // vn_token=1A2B" is shown as "MESSAGE: vn_token=(hidden)". Each line gets a newline, even a last
  // one that had none.
  const std::string mark = "MESSAGE: vn_token=";
  std::string shown;
  std::stringstream lines(messages);
  for (std::string line; std::getline(lines, line);) {
    if (auto at = line.find(mark); at != std::string::npos)
      line = line.substr(0, at + mark.size()) + "(hidden)";
    shown += line + "\n";
  }
  return shown;
}

struct Desktop {
  std::string user, domain, password, host;
};

// The user, the domain, the token's password: what rdesktop needs besides the host.
std::expected<Desktop, std::string> logonOf(const std::string &jobId, const Polling &polling) {
  // The local lookups come before the token, so an unreadable ldap.json is reported at once and
  // not after a wait that has no end under the default settings.
  Desktop d;
  auto user = currentUser();
  if (!user) return std::unexpected(user.error());
  d.user = *user;
  zel::logger::Stderr().Debug("username={}", d.user);
  auto domain = getDomain();
  if (!domain) return std::unexpected(domain.error());
  d.domain = *domain;
  zel::logger::Stderr().Debug("domain={}", d.domain);
  auto token = vreadWithKey(jobId, "vn_token", true, polling);
  if (!token) return std::unexpected(token.error());
  auto password = decryptToken(*token);
  if (!password) return std::unexpected(password.error());
  d.password = std::move(*password);
  return d;
}

// The second half of rRun, entered once the job exists. It waits for the host, then for the logon,
// and builds one argument list for both modes. Desktop mode then stays until rdesktop ends and
// kills the job; application mode leaves rdesktop in the background and the job running.
Result startRun(Context &ctx, const std::string &jobId, const std::string &geometry,
                bool desktopMode, const Polling &polling) {
  auto host = getExechost(jobId, polling);
  if (!host) return std::unexpected(host.error());
  auto logon = logonOf(jobId, polling);
  // No window can be opened without the logon, so the job just submitted is killed before the
  // error is returned.
  if (!logon) {
    killJob(jobId, ctx.Out());
    return std::unexpected(logon.error());
  }
  std::optional<std::string> start;
  // Left unset in desktop mode, which makes rdesktopArgs omit "-s" and so gives the full desktop.
  // For job 4711 in application mode the start program is the deskhost path followed by " -j
  // 4711".
  if (!desktopMode) start = std::string(kDeskhostPath) + " -j " + jobId;
  auto args = rdesktopArgs(logon->user, logon->domain, geometry, start, *host);
  std::string input = logon->password + "\n";
  if (desktopMode) {
    // Blocks for as long as the remote desktop is open. A failing rdesktop is only a debug line,
    // since the job is killed and success returned either way.
    auto r = zel::cmd::ExecCmd({}, "rdesktop", args, input);
    if (!r.Ok()) zel::logger::Stderr().Debug("rdesktop: {}", r.error);
    killJob(jobId, ctx.Out());
    return {};
  }
  // Success must not kill the job, because the detached window still depends on it; only a failed
  // start does.
  if (auto r = startDetached("rdesktop", args, input); !r) {
    killJob(jobId, ctx.Out());
    return r;
  }
  return {};
}

// Each command calls this first, so that its own debug lines are already let through.
void raiseLogLevel(const Context &ctx) {
  if (ctx.Bool("debug")) zel::logger::Stderr().SetLevel(zel::logger::Level::Debug);
}

} // namespace

std::expected<Polling, std::string> pollingSettings() {
  Polling p;
  // An unset or empty variable keeps the default from Polling; anything else must be valid in
  // full, or the command ends before it touches a job.
  if (const char *v = std::getenv("VN_WINRUN_POLL_INTERVAL"); v && *v) {
    char *end = nullptr;
    errno = 0;
    double seconds = std::strtod(v, &end);
    // strtod reports overflow through errno, hence the reset above, and it accepts "inf" and
    // "nan", hence isfinite. A nonzero *end means trailing text such as "2s". The upper bound also
    // keeps the conversion to milliseconds well within range.
    if (errno || *end || !std::isfinite(seconds) || seconds < 0 || seconds > 86400)
      return std::unexpected(std::string("invalid VN_WINRUN_POLL_INTERVAL: ") + v);
    // Rounded to the nearest millisecond: 0.25 becomes 250 ms, and 0.0004 becomes 0, which polls
    // without a pause.
    p.interval = std::chrono::milliseconds(std::llround(seconds * 1000));
  }
  if (const char *v = std::getenv("VN_WINRUN_POLL_TRIES"); v && *v) {
    std::string s = v;
    // from_chars takes neither leading blanks nor a plus sign, and the end check refuses trailing
    // text, so "+5" and "5 " are both errors.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), p.tries);
    if (ec != std::errc() || end != s.data() + s.size() || p.tries < 0)
      return std::unexpected("invalid VN_WINRUN_POLL_TRIES: " + s);
  }
  return p;
}

// Empty is a valid answer and later selects full screen in rdesktopArgs. Only the first "x" splits
// the text: "1024x768" passes, while "1024x768x32" fails on the height, because "768x32" is not a
// whole number.
Text getGeometry(const Context &ctx) {
  std::string g = ctx.String("geometry");
  if (g.empty()) return g;
  auto x = g.find('x');
  if (x == std::string::npos) return std::unexpected(std::string("invalid geometry"));
  if (!wholeNumber(g.substr(0, x))) return std::unexpected(std::string("invalid geometry width"));
  if (!wholeNumber(g.substr(x + 1))) return std::unexpected(std::string("invalid geometry height"));
  return g;
}

std::expected<vntool::LdapServer, std::string> readLdapServer(const std::string &path) {
  auto text = readWhole(path);
  if (!text) return std::unexpected(text.error());
  nlohmann::json j;
  // The parser reports bad text by throwing; caught here so that callers deal with the expected
  // result alone.
  try {
    j = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception &e) {
    return std::unexpected(std::string(e.what()));
  }
  // An array or a bare number is valid JSON too, but has no named keys to match to fields.
  if (!j.is_object()) return std::unexpected(path + ": not a JSON object");
  vntool::LdapServer s;
  // The first value of a wrong type ends the reading, so a partly filled server is never returned.
  for (const auto &[name, value] : j.items())
    if (auto r = readLdapKey(s, name, value); !r) return std::unexpected(r.error());
  return s;
}

// "DC=corp, DC=local" splits at the comma into "DC=corp" and " DC=local"; the values "corp" and
// "local" are trimmed and joined to "corp.local". The NAME is not looked at, so an OU part would
// add its value as well, and a part without "=" is skipped.
std::string domainOfBaseDN(const std::string &baseDN) {
  std::string domain;
  std::stringstream parts(baseDN);
  for (std::string part; std::getline(parts, part, ',');) {
    auto eq = part.find('=');
    if (eq == std::string::npos) continue;
    auto next = part.find('=', eq + 1);
    // A value ends at a second "=" if there is one. Otherwise npos is passed on as the length,
    // which substr takes as the rest of the part.
    std::string value = part.substr(eq + 1, next == std::string::npos ? next : next - eq - 1);
    domain += (domain.empty() ? "" : ".") + trim(value);
  }
  return domain;
}

Text getDomain() {
  // The same directory in which desKey looks for winrun.key, so both files must lie side by side.
  auto dir = zel::confdir::Own();
  if (!dir) return std::unexpected(std::string("Cannot find VN_ENVDIR environment variable"));
  auto server = readLdapServer(*dir + "/ldap.json");
  if (!server) return std::unexpected(server.error());
  return domainOfBaseDN(server->BaseDN);
}

Text getExechost(const std::string &jobId, const Polling &polling) {
  std::vector<std::string> args{"-noheader", "-o exec_host", jobId};
  for (long asked = 0;;) {
    zel::logger::Stderr().Debug("getExechost command: vjobs {}", joined(args));
    auto r = zel::cmd::ExecCmd({}, "vjobs", args);
    // A failing vjobs ends the wait at once; only a job without a host is asked about again.
    if (!r.Ok()) {
      zel::logger::Stderr().Error("stderr: {}", r.err);
      return std::unexpected(r.error);
    }
    zel::logger::Stderr().Debug("vjobs output: {}", r.out);
    // Trimmed first, since "-" followed by a newline would not equal the "-" that stands for no
    // host yet and keeps the loop going.
    std::string host = trim(r.out);
    if (host != "-") {
      zel::logger::Stderr().Debug("exechost={}", host);
      return host;
    }
    if (auto w = nextTry(asked, polling, "job " + jobId + " has no execution host"); !w)
      return std::unexpected(w.error());
  }
}

// The "=" belongs to the mark, so the key "sid" does not match "MESSAGE: sid2=7". A missing
// message and one with an empty value both give "", which a polling vreadWithKey takes as not yet
// posted.
std::string vreadValue(const std::string &output, const std::string &key) {
  const std::string mark = "MESSAGE: " + key + "=";
  std::stringstream lines(withoutCr(output));
  for (std::string line; std::getline(lines, line);)
    if (line.find(mark) != std::string::npos)
      return trim(line.substr(line.find(key + "=") + key.size() + 1));
  return "";
}

// With poll set, vread is run again until the value is not empty or the bound is reached; without
// it the first answer is returned, even an empty one. A failing vread ends either form.
Text vreadWithKey(const std::string &jobId, const std::string &key, bool poll,
                  const Polling &polling) {
  // When the token is the key asked for, neither vread's output nor the value found is logged.
  const bool secret = key == "vn_token";
  for (long asked = 0;;) {
    auto r = zel::cmd::ExecCmd({}, "vread", {jobId});
    if (!r.Ok()) {
      zel::logger::Stderr().Error("stderr: {}", r.err);
      return std::unexpected(r.error);
    }
    // Asking for another key still brings back all the job's messages, the token among them, so
    // the output passes through withoutToken before it is logged.
    if (!secret)
      zel::logger::Stderr().Debug("vread jobid: {}, key: {}, output: {}", jobId, key,
                                  withoutToken(withoutCr(r.out)));
    std::string value = vreadValue(r.out, key);
    if (!secret) zel::logger::Stderr().Debug("vread value: {}", value);
    if (!poll || !value.empty()) return value;
    if (auto w = nextTry(asked, polling, "job " + jobId + " has posted no " + key + " message"); !w)
      return std::unexpected(w.error());
  }
}

// In "Job 4711 has been submitted to" the first " has " is at offset 8, so 8 - 4 = 4 characters
// from offset 4 give "4711". An offset below 4 is refused because the unsigned subtraction would
// wrap round.
Text submittedJobId(const std::string &out) {
  auto has = out.find(" has ");
  if (out.find("has been submitted to") == std::string::npos || has == std::string::npos || has < 4)
    return std::unexpected("Submit job error: " + out);
  return out.substr(4, has - 4);
}

std::vector<std::string> rdesktopArgs(const std::string &user, const std::string &domain,
                                      const std::string &geometry,
                                      const std::optional<std::string> &startProgram,
                                      const std::string &host) {
  std::vector<std::string> args{"-u", user, "-p", "-", "-d", domain};
  // Without a geometry rdesktop is asked for full screen with "-f"; otherwise the text that
  // getGeometry checked follows "-g" unchanged.
  if (geometry.empty()) {
    args.emplace_back("-f");
  } else {
    args.emplace_back("-g");
    args.push_back(geometry);
  }
  if (startProgram) {
    args.emplace_back("-s");
    args.push_back(*startProgram);
  }
  args.push_back(host);
  return args;
}

// Fatal leaves the program through the exit handler set in winrunApp, so callers go on only after
// a successful kill. The flush before it puts what was already written to out ahead of the error.
void killJob(const std::string &jobId, std::ostream &out) {
  auto r = zel::cmd::ExecCmd({}, "vkill", {jobId});
  if (!r.Ok()) {
    out.flush();
    zel::logger::Stderr().Fatal("kill job {} error: {}", jobId, r.error);
  }
  out << "Job " << jobId << " is killed\n";
}

// Settings, queue and geometry are all checked before vsub runs, so that a mistake in them leaves
// no job behind. From the submission on, startRun takes over.
Result rRun(Context &ctx) {
  raiseLogLevel(ctx);
  auto polling = pollingSettings();
  if (!polling) return std::unexpected(polling.error());
  std::string queue = ctx.String("queue");
  if (queue.empty()) return std::unexpected(std::string("queue is required"));
  auto geometry = getGeometry(ctx);
  if (!geometry) return std::unexpected(geometry.error());
  const auto &words = ctx.Args();
  // The word "desktop" in any case selects the desktop only when it stands alone; "desktop a.txt"
  // is taken as an application with an argument.
  bool desktopMode = words.empty() || (words.size() == 1 && lowered(words[0]) == "desktop");
  std::string application = desktopMode ? "explorer.exe" : joined(words);
  std::string cwd = ctx.String("cwd"), params = ctx.String("params");
  zel::logger::Stderr().Debug("queue={}, geometry={}, cwd={}, vsub_params={}, application={}",
                              queue, *geometry, cwd, params, application);

  std::vector<std::string> args{"-J", "winrun", "-R", "select[type=any]", "-q", queue};
  if (!cwd.empty()) args.insert(args.end(), {"-cwd", cwd});
  // Added as one argument, blanks included, and ahead of the application, which must come last.
  if (!params.empty()) args.push_back(params);
  args.push_back(application);
  zel::logger::Stderr().Debug("vsub command: vsub {}", joined(args));
  // Of the ExecCmd calls here, this is the one that passes a VN_REMOTE_DESKTOP=1 entry; the others
  // pass an empty list.
  auto r = zel::cmd::ExecCmd({"VN_REMOTE_DESKTOP=1"}, "vsub", args);
  if (!r.Ok()) {
    zel::logger::Stderr().Error("stderr: {}", r.err);
    return std::unexpected(r.error);
  }
  zel::logger::Stderr().Debug("vsub output: {}", r.out);
  auto jobId = submittedJobId(r.out);
  if (!jobId) return std::unexpected(jobId.error());
  ctx.Out() << "Job " << *jobId << " is submitted\n";
  // Flushed because the waits that follow can last long, and the user needs the job id meanwhile.
  ctx.Out().flush();
  return startRun(ctx, *jobId, *geometry, desktopMode, *polling);
}

// The desktop belongs to an earlier run, so an error here returns without killing the job. The
// token and the session id are asked for once each, as a running job is expected to have posted
// them; only the host is polled for.
Result rConnect(Context &ctx) {
  raiseLogLevel(ctx);
  auto polling = pollingSettings();
  if (!polling) return std::unexpected(polling.error());
  std::string jobId = ctx.Arg(0);
  if (jobId.empty()) return std::unexpected(std::string("jobid is required"));
  auto geometry = getGeometry(ctx);
  if (!geometry) return std::unexpected(geometry.error());
  zel::logger::Stderr().Debug("jobid={}, geometry={}", jobId, *geometry);
  auto token = vreadWithKey(jobId, "vn_token", false, *polling);
  if (!token) return std::unexpected(token.error());
  auto password = decryptToken(*token);
  if (!password) return std::unexpected(password.error());
  auto sid = vreadWithKey(jobId, "sid", false, *polling);
  if (!sid) return std::unexpected(sid.error());
  zel::logger::Stderr().Debug("sid={}", *sid);
  auto user = currentUser();
  if (!user) return std::unexpected(user.error());
  zel::logger::Stderr().Debug("username={}", *user);
  auto domain = getDomain();
  if (!domain) return std::unexpected(domain.error());
  zel::logger::Stderr().Debug("domain={}", *domain);
  auto host = getExechost(jobId, *polling);
  if (!host) return std::unexpected(host.error());
  // tscon, run as the start program on the Windows host, attaches the existing session to this
  // connection: a sid of 3 gives "tscon 3".
  auto args = rdesktopArgs(*user, *domain, *geometry, "tscon " + *sid, *host);
  return startDetached("rdesktop", args, *password + "\n");
}

Result rList(Context &ctx) {
  raiseLogLevel(ctx);
  std::vector<std::string> args{"-u", "all", "-J", "winrun"};
  if (ctx.Bool("long")) args.emplace_back("-l");
  // The job may also be named by the flag, for those who read the usage that way.
  if (!ctx.Args().empty())
    args.push_back(ctx.Arg(0));
  else if (!ctx.String("jobid").empty())
    args.push_back(ctx.String("jobid"));
  auto r = zel::cmd::ExecCmd({}, "vjobs", args);
  // If vjobs fails, its error text is printed in place of the list and the command still returns
  // success.
  ctx.Out() << (r.Ok() ? r.out : r.err);
  return {};
}

// Only builds the table of commands; the handlers run when main passes the result to
// zel::shell::Run. The flags with a trailing true, debug and long, are read with Bool, the others
// with String.
zel::shell::App winrunApp() {
  using zel::shell::Command;
  using zel::shell::Flag;
  const Flag geometry{"geometry", "g", "Optionally specifying window geometry WxH"};
  const Flag debug{"debug", "d", "Enable debug mode", true};
  zel::shell::App app;
  app.description = "Trevane ZEL remote desktop/application connection";
  app.version = std::string("10.25.0 (") + zel::buildinfo::kCommit + ")";
  app.compiled = zel::shell::ParseBuildTime(zel::buildinfo::kTime);
  app.before = [](Context &) -> Result {
    // Messages always quoted; a fatal line leaves through exit, so buffered output is written.
    zel::logger::Stderr().SetFormat(
        {.quoteAlways = true, .exit = [](int status) { std::exit(status); }});
    // The starting level for each command, which raiseLogLevel lowers to Debug when the flag is
    // given.
    zel::logger::Stderr().SetLevel(zel::logger::Level::Warning);
    return {};
  };
  app.commands = {
      Command{"run",
              "r",
              "Start remote desktop",
              "[Application] [Arguments ...]",
              {Flag{"queue", "q", "Submit the job to the specified queue"},
               Flag{"cwd", "c", "Optionally specifying application working directory"}, geometry,
               Flag{"params", "p", "Optionally specifying vsub parameters"}, debug},
              rRun,
              {}},
      Command{"connect",
              "c",
              "Connect a running remote desktop",
              "JobID",
              {geometry, debug},
              rConnect,
              {}},
      Command{"list",
              "l",
              "List running remote desktop jobs",
              "",
              {Flag{"jobid", "j", "ZEL job Id"},
               Flag{"long", "l", "Display detailed job information", true}, debug},
              rList,
              {}},
  };
  return app;
}

} // namespace winrun
