// winrun: Windows desktops and applications as jobs of the cluster. run submits a remote
// desktop job, awaits its host and logon token and opens rdesktop on it; connect reopens the
// desktop of a running job; list lists the remote desktop jobs.
#pragma once

#include "ldapfile.h"
#include "shell/shell.h"

#include <chrono>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace winrun {

// The start program of application mode on the Windows host, in the product's installation.
extern const char kDeskhostPath[];

// How often and how long the job's host and messages are awaited: every interval, and with a
// bound of tries (0: without end). Settings VN_WINRUN_POLL_INTERVAL (seconds, decimals allowed,
// default 2) and VN_WINRUN_POLL_TRIES (default 0).
struct Polling {
  std::chrono::milliseconds interval{2000};
  long tries = 0;
};
std::expected<Polling, std::string> pollingSettings();

using Text = std::expected<std::string, std::string>;

Text getGeometry(const zel::shell::Context &ctx);

// The file read as an LdapServer: keys matched to fields without regard to case, unknown keys
// and null values passed over.
std::expected<vntool::LdapServer, std::string> readLdapServer(const std::string &path);
// The Windows domain a base DN names: the values of its NAME=VALUE parts joined by ".".
std::string domainOfBaseDN(const std::string &baseDN);
Text getDomain();

Text getExechost(const std::string &jobId, const Polling &polling);
// The value of the job message key=value in vread's output: the first line holding
// "MESSAGE: key=", trimmed after the "="; empty when no line does. CR LF reads as LF.
std::string vreadValue(const std::string &output, const std::string &key);
Text vreadWithKey(const std::string &jobId, const std::string &key, bool poll,
                  const Polling &polling);

// The job id in vsub's "Job <id> has been submitted to ..." answer.
Text submittedJobId(const std::string &vsubOutput);

// rdesktop's arguments; the password is read from its standard input ("-p -").
std::vector<std::string> rdesktopArgs(const std::string &user, const std::string &domain,
                                      const std::string &geometry,
                                      const std::optional<std::string> &startProgram,
                                      const std::string &host);

// Kills the job and says so on out; a failure is fatal (status 1).
void killJob(const std::string &jobId, std::ostream &out);

zel::shell::Result rRun(zel::shell::Context &ctx);
zel::shell::Result rConnect(zel::shell::Context &ctx);
zel::shell::Result rList(zel::shell::Context &ctx);

zel::shell::App winrunApp();

} // namespace winrun
