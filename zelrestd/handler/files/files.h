// File upload and download for the authenticated user. Every file-system operation runs in the
// helper program zelrestd-fs, started with the user's user, group and supplementary groups; the
// daemon streams the data to and from it over pipes, so that no upload or download is held whole
// in memory and the system's permission checks apply to the user exactly.
#pragma once

#include "handler/context.h"

#include <memory>
#include <string>

namespace zel::file {

class Handler {
public:
  void UploadFile(handler::Context &c) const;
  void DownloadFile(handler::Context &c) const;
};

std::shared_ptr<Handler> NewFileHandler();

// The helper program: by default zelrestd-fs beside the running program.
std::string HelperProgram();
void SetHelperProgram(std::string path);

// The last path component of an uploaded file's name ("" when it has none fit for a file).
std::string StoredName(const std::string &sent);
// The Content-Disposition value of an attachment.
std::string AttachmentHeader(const std::string &name);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::file
