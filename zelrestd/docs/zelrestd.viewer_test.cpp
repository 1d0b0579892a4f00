// The API viewer page in headless Chromium: the page loads its files and doc.json from the
// daemon, its script finds every operation, and a screenshot of it is taken.
#include "router/routes_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

using namespace routestest;
namespace fs = std::filesystem;

namespace {

std::string findChromium() {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(at, colon - at) + "/chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return {};
}

// Runs the browser on a URL with a fresh profile, for at most a minute.
int runChromium(const std::string &browser, const std::string &profile, const std::string &args,
                const std::string &url, const std::string &out) {
  std::string cmd = "timeout -k 5 60 '" + browser +
                    "' --headless --disable-gpu --disable-quic --no-first-run "
                    "--disable-background-networking --disable-component-update --disable-sync "
                    "--user-data-dir='" +
                    profile + "' " + (::geteuid() == 0 ? "--no-sandbox " : "") +
                    "--virtual-time-budget=20000 " + args + " '" + url + "' >'" + out +
                    "' 2>/dev/null";
  return std::system(cmd.c_str());
}

TEST_F(RoutesFixture, ViewerPageInABrowserFindsEveryOperation) {
  std::string browser = findChromium();
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
  start();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + base() + "/swagger/index.html";

  std::string dom = top.path() + "/dom.html";
  ASSERT_EQ(runChromium(browser, top.path() + "/profile1", "--dump-dom", url, dom), 0);
  std::string page = vorntest::readFile(dom);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(page, found, std::regex("data-operations=\"([0-9]+)\"")))
      << page.substr(0, 2000);
  EXPECT_EQ(found[1], "47");
  EXPECT_NE(page.find("Trevane ZEL Rest API"), std::string::npos);

  std::string shot = top.path() + "/viewer.png";
  ASSERT_EQ(runChromium(browser, top.path() + "/profile2",
                        "--window-size=1280,1600 --screenshot='" + shot + "'", url,
                        top.path() + "/shot.log"),
            0);
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 10000u);
  EXPECT_EQ(vorntest::readFile(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The page's files came from the daemon; doc.json only through the viewer.
  std::string lines = log->Text();
  EXPECT_NE(lines.find("/swagger/swagger-ui-bundle.js |"), std::string::npos);
  EXPECT_NE(lines.find("/swagger/doc.json |"), std::string::npos);
}

} // namespace
