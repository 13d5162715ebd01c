// Reading a record of file calls: finding calls, what a durable
// publication lacks, and the record as text.
#include "files/testing/file_call_recorder.h"

#include "files/errno_message.h"

namespace kelmo {
namespace testing_support {

int find_call(const std::vector<FileCall>& calls, FileOp op, const std::string& path, size_t from) {
  const std::string wanted = normal_path(path);
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].op == op && calls[i].path == wanted) return static_cast<int>(i);
  }
  return -1;
}

int find_rename_to(const std::vector<FileCall>& calls, const std::string& target, size_t from) {
  const std::string wanted = normal_path(target);
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].op == FileOp::kRename && calls[i].target == wanted) return static_cast<int>(i);
  }
  return -1;
}

std::string missing_durable_steps(const std::vector<FileCall>& calls, const std::string& path) {
  const std::string wanted = normal_path(path);
  int rename = -1;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == FileOp::kRename && calls[i].target == wanted && calls[i].error == 0) {
      rename = static_cast<int>(i);
    }
  }
  if (rename < 0) return "no rename onto " + wanted + "; the calls:\n" + describe(calls);
  // The content may have come by earlier renames (a file flushed, then
  // renamed twice): follow them back to the last write.
  std::string source = calls[static_cast<size_t>(rename)].path;
  bool synced = false;
  for (int i = rename - 1; i >= 0 && !synced; --i) {
    const FileCall& call = calls[static_cast<size_t>(i)];
    if (call.op == FileOp::kRename && call.target == source && call.error == 0) {
      source = call.path;
      continue;
    }
    if (call.path != source) continue;
    if (call.op == FileOp::kWrite || call.op == FileOp::kOpen) break;
    synced = (call.op == FileOp::kFsync || call.op == FileOp::kFdatasync) && call.error == 0;
  }
  if (!synced) {
    return source + " is not flushed between its last write and its rename; the calls:\n" +
           describe(calls);
  }
  const size_t slash = wanted.rfind('/');
  const std::string directory = slash == 0 ? "/" : wanted.substr(0, slash);
  if (find_call(calls, FileOp::kFsync, directory, static_cast<size_t>(rename)) < 0) {
    return directory + " is not flushed after the rename; the calls:\n" + describe(calls);
  }
  return std::string();
}

std::string describe(const std::vector<FileCall>& calls) {
  std::string text;
  for (const FileCall& call : calls) {
    // A rename names its old path before its new one.
    std::string what = file_op_name(call.op);
    if (!call.target.empty()) what += " '" + call.path + "' ->";
    const std::string& path = call.target.empty() ? call.path : call.target;
    text += call.error != 0 ? errno_message(what, path, call.error) : what + " '" + path + "'";
    text += "\n";
  }
  return text;
}

}  // namespace testing_support
}  // namespace kelmo
