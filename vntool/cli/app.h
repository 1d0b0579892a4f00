// app convert and app execute: an application template turned into the command line that
// submits the application's job, printed or run through the shell.
#pragma once

#include "appspec.h"
#include "shell/shell.h"

#include <expected>
#include <optional>
#include <string>

namespace vntool {

// A template read and filled in, in the two shapes the two forms need: values put in
// unchanged for the job specification, and quoted for the shell for the command line.
struct Template {
  AppSpec spec;
  AppSpec shellSpec;
  std::string queue;      // the selected queue
  std::string shellQueue; // the same with the values in it quoted for the shell
};

// A value made one literal shell word; plain words are left as they are.
std::string shellWord(const std::string &value);

// The count of the template's cluster parameters that are set.
int clusterParamCount(const AppSpec &spec, const std::string &queue);

// Reads the template named by the appfile flag or given as the first argument and gives the
// text of its form.
std::expected<std::string, std::string> convert(const zel::shell::Context &ctx);
std::expected<Template, std::string> readTemplate(const std::string &input);
std::expected<std::string, std::string> getJobSpecStr(const Template &t, int clusterParams);
std::expected<std::string, std::string> getVsubParams(const AppSpec &spec, const std::string &queue,
                                                      int clusterParams);
std::expected<std::string, std::string> getYamlSpec(const AppSpec &spec, const std::string &queue);

zel::shell::Result aConvert(zel::shell::Context &ctx);
zel::shell::Result execute(zel::shell::Context &ctx);

} // namespace vntool
