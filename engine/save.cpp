#include "engine/save.h"

#include "common/format.h"
#include "common/fs.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "engine/publish_file.h"
#include "i18n/catalog.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace brevona {
namespace {

std::string sysError(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + errnoText(err);
}

// ---- simple case folding ----------------------------------------------------------------------

// Simple case folding for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic; everything else
// folds to itself.
char32_t foldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c < 0x100) {
    if (c == 0xB5) return 0x3BC; // micro sign folds to Greek mu
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    return c;
  }
  if (c < 0x180) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c; // no simple folding
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return 's';
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2) ? c + 1 : c;
    return (c % 2) ? c : c + 1;
  }
  if (c == 0x345) return 0x3B9; // combining ypogegrammeni folds to iota
  if (c >= 0x370 && c < 0x400) {
    switch (c) {
    case 0x376:
      return 0x377;
    case 0x37F:
      return 0x3F3;
    case 0x386:
      return 0x3AC;
    case 0x38C:
      return 0x3CC;
    case 0x38E:
      return 0x3CD;
    case 0x38F:
      return 0x3CE;
    case 0x3C2:
      return 0x3C3;
    case 0x3CF:
      return 0x3D7;
    case 0x3D0:
      return 0x3B2;
    case 0x3D1:
      return 0x3B8;
    case 0x3D5:
      return 0x3C6;
    case 0x3D6:
      return 0x3C0;
    case 0x3F0:
      return 0x3BA;
    case 0x3F1:
      return 0x3C1;
    case 0x3F4:
      return 0x3B8;
    case 0x3F5:
      return 0x3B5;
    case 0x3F7:
      return 0x3F8;
    case 0x3F9:
      return 0x3F2;
    case 0x3FA:
      return 0x3FB;
    default:
      break;
    }
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 0x20;
    if (c >= 0x3D8 && c <= 0x3EF) return (c % 2) ? c : c + 1;
    if (c >= 0x3FD && c <= 0x3FF) return c - 130;
    return c;
  }
  if (c >= 0x400 && c < 0x530) {
    if (c <= 0x40F) return c + 0x50;
    if (c <= 0x42F) return c + 0x20;
    if (c <= 0x45F) return c;
    if (c == 0x4C0) return 0x4CF;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
      return (c % 2) ? c : c + 1;
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2) ? c + 1 : c;
    return c;
  }
  return c;
}

// Reads one code point; a byte that is not part of valid UTF-8 stands for itself, apart from
// every code point.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const Utf8Char c = decodeUtf8(s, i);
  if (c.length == 0) return 0x110000 + static_cast<unsigned char>(s[i++]);
  i += c.length;
  return c.value;
}

// ---- copying ------------------------------------------------------------------------------------

} // namespace

bool safeLabel(std::string_view label) {
  return !holdsPathSeparator(label) && label.find("..") == std::string_view::npos &&
         label.find('\0') == std::string_view::npos;
}

Expected<std::string> OutputPath(const std::string& source, const std::string& label) {
  if (!safeLabel(label)) return fail(T("e_badlabel"));
  const auto slash = source.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : source.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? source : source.substr(slash + 1);
  // The base holds no separator, so its last "." starts the extension.
  const auto dot = base.rfind('.');
  const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  std::string name = stem + "_" + std::string(appName);
  if (!label.empty()) name += "_" + label;

  for (std::int64_t n = 1;; ++n) {
    const std::string file = n == 1 ? name + ".mp4" : name + " (" + std::to_string(n) + ").mp4";
    std::string candidate = cleanPath(joinPath(folder, file));
    if (statPath(candidate, false)) continue;
    if (errno == ENOENT) return candidate;
    return fail(sysError("lstat", candidate, errno));
  }
}

std::string SizeLabel(double megabytes) {
  // Below 1 MB one decimal would give 0.12 and 0.15 the same name.
  std::string s = fmtFixed(megabytes, megabytes < 1 ? 2 : 1);
  while (!s.empty() && s.back() == '0')
    s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s + "MB";
}

bool samePath(const std::string& a, const std::string& b) {
  const std::string ca = cleanPath(a);
  const std::string cb = cleanPath(b);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < ca.size() && j < cb.size()) {
    if (foldCase(nextCodePoint(ca, i)) != foldCase(nextCodePoint(cb, j))) return false;
  }
  return i == ca.size() && j == cb.size();
}

Status copyNoReplace(const std::string& from, const std::string& to, mode_t mode) {
  UniqueFd in(openForReading(from));
  if (in.get() < 0) return fail(sysError("open", from, errno));
  // Fails on anything already there, a dangling link included.
  UniqueFd out(createNewFile(to, static_cast<int>(mode & 0666)));
  if (out.get() < 0) return fail(sysError("open", to, errno));

  bool reading = false;
  if (const int err = copyAll(in.get(), out.get(), reading); err != 0) {
    (void)out.close();
    (void)removeFile(to);
    return fail(sysError(reading ? "read" : "write", reading ? from : to, err));
  }
  if (!out.close()) {
    const int err = errno;
    (void)removeFile(to);
    return fail(sysError("close", to, err));
  }
  return {};
}

namespace {

// The free name the result would get now, with the save's own failure texts.
Expected<std::string> destination(const std::string& absSource, const Options& options) {
  if (!safeLabel(options.Label)) return fail(T("e_badlabel"));
  std::string nameSource = absSource;
  if (!options.OutDir.empty()) {
    // Made absolute, so the Result names the saved file by its full path.
    auto dir = absolutePath(options.OutDir);
    if (!dir) return fail(T("e_save", dir.error()));
    nameSource = joinPath(*dir, lastPathComponent(absSource));
  }
  auto dest = OutputPath(nameSource, options.Label);
  if (!dest) return fail(T("e_save", dest.error()));
  if (samePath(*dest, absSource)) return fail(T("e_overwrite"));
  return dest;
}

// The file system is asked whether a new file could be made in `folder`, by making one: an
// unnamed file that vanishes on close, or, where the file system has no such files, an empty
// hidden one removed at once. Permission bits alone do not tell (read-only mounts, root).
Status canCreateIn(const std::string& folder) {
  // Appended piece by piece: GCC 12's optimiser warns (-Wrestrict) about "literal" + string.
  std::string name = ".";
  name += appName;
  name += "-check-";
  name += std::to_string(currentProcessId());
  const int err = probeCreateIn(folder, name);
  if (err == 0) return {};
  return fail(sysError("create in", folder, err));
}

} // namespace

Status checkOutputPlace(const std::string& absSource, const Options& options) {
  const auto dest = destination(absSource, options);
  if (!dest) return std::unexpected(dest.error());
  const auto slash = dest->rfind('/');
  const std::string folder = slash == 0 ? "/" : dest->substr(0, slash);
  if (auto ok = canCreateIn(folder); !ok) return fail(T("e_save", ok.error()));
  return {};
}

Expected<Result> saveResult(const std::string& absSource, const Options& options,
                            const std::string& bestPath, const Plan& plan, int attempts,
                            const ProgressFn& progress) {
  progress(T("e_saving"), 0.99);

  auto dest = destination(absSource, options);
  if (!dest) return std::unexpected(dest.error());

  // The result may be read by whoever may read the source, and by no one else.
  const auto st = statPath(absSource, true);
  const auto mode = static_cast<mode_t>(st ? st->mode : 0600);
  // The naming and size texts are the job's own; only the copy's failures are the save's.
  std::optional<Error> own;
  bool first = true;
  const FreeNameFn freeName = [&]() -> Expected<std::string> {
    if (std::exchange(first, false)) return *dest;
    auto next = destination(absSource, options);
    if (!next) own = next.error();
    return next;
  };
  const AcceptFn accept = [&](std::int64_t size) -> Status {
    if (size <= options.TargetBytes) return {};
    own = makeError(T("e_sizecheck"));
    return std::unexpected(*own);
  };
  auto saved = publishCopy(bestPath, mode, freeName, accept);
  if (!saved) return std::unexpected(own ? *own : makeError(T("e_save", saved.error())));

  const auto size = fileSize(*saved);
  if (!size || *size > options.TargetBytes) { // changed under its new name, by someone else
    ::unlink(saved->c_str());
    return fail(T("e_sizecheck"));
  }
  progress(T("e_done"), 1);
  return Result{*saved, *size, plan, attempts};
}

} // namespace brevona
