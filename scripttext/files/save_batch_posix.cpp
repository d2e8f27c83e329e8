// Committing a batch of saves on POSIX.
//
// Measured on ext4 for 10,000 new files of 4 KB: one syncfs() for the lot took
// 0.15 to 0.2 s, one fsync() each 36 s; in batches of 128, syncfs() about 4 ms
// a batch and one fsync() each about 70 ms, even with write-back started for
// all first. So the temporary files of a batch are made durable with one
// syncfs() for each file system, and a file system that holds one of them
// only syncs that file. syncfs() also writes back what other programs left
// dirty on that file system, which a busy disk makes slower, never wrong.

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/replacement_file_posix_internal.h"
#include "scripttext/files/save_batch_internal.h"

namespace scripttext {

using namespace detail;

namespace {

// syncfs() reports the write-back errors of its file system only since Linux
// 5.8; before, it says nothing of them and each file must be synced alone.
[[nodiscard]] bool syncfs_reports_errors() noexcept {
  static const bool reports = [] {
    utsname system{};
    if (::uname(&system) != 0) return false;
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(system.release, "%u.%u", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
}

}  // namespace

// The helpers take a save's state as a parameter of their template: only
// SaveBatch may name its type.
namespace {

// The temporary files of `saves` made durable together. Each save whose file
// is not known to be on disk gets its error in `errors`.
template <class Save>
void make_durable(const std::vector<Save*>& saves, std::vector<std::exception_ptr>& errors) {
  std::map<dev_t, std::vector<std::size_t>> by_device;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    struct stat info {};
    if (::fstat(saves[i]->temporary.get(), &info) != 0) {
      errors[i] = std::make_exception_ptr(EWriteError(saves[i]->shown_name, errno));
      continue;
    }
    by_device[info.st_dev].push_back(i);
  }
  for (const auto& [device, group] : by_device) {
    // syncfs() reports what failed since its descriptor was opened: the
    // earliest one covers every file of the group.
    const auto first = std::ranges::min(group, {}, [&](std::size_t i) { return saves[i]->opened_as; });
    if (group.size() > 1 && syncfs_reports_errors() && ::syncfs(saves[first]->temporary.get()) == 0) continue;
    // One file, or a sync that failed: each file on its own says whether it
    // is on disk, and only those that are not fail.
    for (const std::size_t i : group) {
      if (::fsync(saves[i]->temporary.get()) != 0) {
        errors[i] = std::make_exception_ptr(EWriteError(saves[i]->shown_name, errno));
      }
    }
  }
}

// The saves of the rename path committed together: all temporary files made
// durable, then renamed, then each folder synced once.
template <class Save>
void commit_renames(const std::vector<Save*>& saves, std::vector<std::exception_ptr>& errors) {
  make_durable(saves, errors);
  std::map<std::pair<dev_t, ino_t>, int> folders;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    if (errors[i]) continue;
    try {
      Save& save = *saves[i];
      const bool renamed = save.rename_durable();
      save.committed = true;
      struct stat folder {};
      if (renamed && ::fstat(save.target.folder.get(), &folder) == 0) {
        folders.emplace(std::pair(folder.st_dev, folder.st_ino), save.target.folder.get());
      }
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
  for (const auto& [identity, folder] : folders) sync_folder(folder);
}

}  // namespace

std::vector<std::exception_ptr> SaveBatch::commit() {
  std::vector<ReplacementFile> saves = std::exchange(state_->saves, {});
  state_->saves.reserve(kMaxSaves);
  std::vector<std::exception_ptr> errors(saves.size());
  const auto recording = [&](std::size_t i, auto step) {
    try {
      step(*saves[i].state_);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::size_t> renames;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    recording(i, [](ReplacementFile::State& save) { save.prepare_commit(); });
    if (!errors[i] && saves[i].state_->route == Route::rename) renames.push_back(i);
  }
  // One rename alone is committed as it would be without a batch.
  if (renames.size() < 2) renames.clear();
  for (std::size_t i = 0; i < saves.size(); ++i) {
    if (errors[i] || std::ranges::find(renames, i) != renames.end()) continue;
    recording(i, [](ReplacementFile::State& save) { save.commit(); });
  }
  if (renames.empty()) return errors;
  std::vector<ReplacementFile::State*> together(renames.size());
  std::ranges::transform(renames, together.begin(), [&](std::size_t i) { return saves[i].state_.get(); });
  std::vector<std::exception_ptr> renames_errors(renames.size());
  commit_renames(together, renames_errors);
  for (std::size_t k = 0; k < renames.size(); ++k) errors[renames[k]] = renames_errors[k];
  return errors;
}

}  // namespace scripttext
