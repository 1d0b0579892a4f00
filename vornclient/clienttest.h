// What the binding's tests share: the user they run as and the golden JSON check.
#pragma once

#include "jsonrec.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <string>
#include <unistd.h>

namespace clienttest {

inline std::string me() {
  const passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

inline std::string homeOfMe() {
  const passwd *pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The start of a minicluster fixture: the cluster "mini" with the given administrators,
// its master hosta, and the keys the library needs to initialise.
inline std::string clusterHead(const std::string &admins) {
  return "cluster: mini\nmanager: vnadmin\nmanagerId: " + std::to_string(getuid()) + "\nadmins: [" +
         admins + "]\nmaster: hosta\nconf: {VN_AUTH: setuid, VN_SHAREDIR: /tmp}\n";
}

// The value's indented text against testdata/file (renewed with VORN_UPDATE_GOLDEN set).
inline void expectGolden(const vornclient::Json &value, const std::string &file) {
  const std::string text = value.dump(2) + "\n";
  EXPECT_EQ(text, vorntest::golden("testdata/" + file, text));
}

} // namespace clienttest
