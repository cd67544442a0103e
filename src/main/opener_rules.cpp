#include "main/opener_rules.h"

#include "base/path.h"

namespace mirovela::opener {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Length of "\\server\share" at the start of path, or 0.
std::size_t shareLength(std::string_view path) {
  if (path.size() < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]))
    return 0;
  std::size_t i = 2;
  while (i < path.size() && !isSeparator(path[i])) ++i;
  if (i + 1 >= path.size() || isSeparator(path[i + 1])) return 0;
  ++i;
  while (i < path.size() && !isSeparator(path[i])) ++i;
  return i;
}

bool hasDrive(std::string_view path) { return path.size() >= 2 && isLetter(path[0]) && path[1] == ':'; }

// The volume ("C:" or "\\server\share") of a path, or the empty text.
std::string_view volumeOf(std::string_view path) {
  if (hasDrive(path)) return path.substr(0, 2);
  return path.substr(0, shareLength(path));
}

// A directory as an absolute path, a relative one taken against cwd the
// way the system would take it.
std::string resolve(std::string_view dir, std::string_view cwd) {
  if (isAbsolutePath(dir)) return cleanPath(dir);
  if (!dir.empty() && isSeparator(dir[0])) return joinPath({volumeOf(cwd), dir});  // rooted
  if (hasDrive(dir)) {  // "D:sub": relative to that drive's current folder
    if (hasDrive(cwd) && lower(cwd[0]) == lower(dir[0])) return joinPath({cwd, dir.substr(2)});
    return joinPath({std::string(dir.substr(0, 2)) + "\\", dir.substr(2)});
  }
  return joinPath({cwd, dir});
}

// The directory's match: the first name+extension that is a file.
std::optional<std::string> matchIn(const std::string& dir, std::string_view name,
                                   const std::vector<std::string>& extensions,
                                   const LookupInputs& inputs) {
  for (const std::string& ext : extensions) {
    std::string candidate = joinPath({dir, std::string(name) + ext});
    const FileInfo info = inputs.fileInfo(candidate);
    if (info.exists && !info.isDirectory) return candidate;
  }
  return std::nullopt;
}

bool sameFile(const std::string& a, const std::string& b, const LookupInputs& inputs) {
  if (lowered(cleanPath(a)) == lowered(cleanPath(b))) return true;
  return inputs.sameFile && inputs.sameFile(a, b);
}

Error lookupError(std::string_view name, std::string_view reason) {
  return Error::make("exec: \"" + std::string(name) + "\": " + std::string(reason));
}

constexpr std::string_view kNotFound = "executable file not found in %PATH%";
constexpr std::string_view kRelative = "cannot run executable found relative to current directory";

}  // namespace

std::vector<std::string> argumentVector(std::string address) {
  return {std::string(kProgram), std::string(kEntry), std::move(address)};
}

Error refuseLocalFile(std::string_view address) {
  // What a URL parser would see: leading spaces and control characters
  // gone, tabs and line breaks removed everywhere.
  std::string seen;
  std::size_t i = 0;
  while (i < address.size() && static_cast<unsigned char>(address[i]) <= 0x20) ++i;
  for (; i < address.size(); ++i) {
    const char c = address[i];
    if (c != '\t' && c != '\n' && c != '\r') seen.push_back(c);
  }
  if (seen.empty()) return {};

  const Error local = Error::make("refusing to open a local file: " + std::string(address));
  if (isSeparator(seen[0])) return local;

  std::size_t end = 0;
  if (isLetter(seen[0])) {
    end = 1;
    while (end < seen.size() && (isLetter(seen[end]) || isDigit(seen[end]) || seen[end] == '+' ||
                                 seen[end] == '-' || seen[end] == '.'))
      ++end;
  }
  if (end == 0 || end >= seen.size() || seen[end] != ':')
    return Error::make("refusing to open an address without a scheme, which names a local file: " +
                       std::string(address));
  if (end == 1) return local;  // "C:": a drive
  if (lowered(seen.substr(0, end)) == "file") return local;
  return {};
}

std::vector<std::string> splitPathList(std::string_view value) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

std::vector<std::string> executableExtensions(const std::optional<std::string>& pathext) {
  std::vector<std::string> exts;
  if (pathext) {
    std::string_view rest = *pathext;
    while (true) {
      const std::size_t semi = rest.find(';');
      std::string ext = lowered(rest.substr(0, semi));
      if (!ext.empty()) {
        if (ext[0] != '.') ext.insert(ext.begin(), '.');
        exts.push_back(std::move(ext));
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  // A PATHEXT of nothing but separators would leave no way to find any
  // program; take it as unset.
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

bool isAbsolutePath(std::string_view path) {
  if (hasDrive(path)) return path.size() >= 3 && isSeparator(path[2]);
  return shareLength(path) != 0;
}

std::string findProgram(std::string_view name, const LookupInputs& inputs, Error* error) {
  const auto env = [&](std::string_view var) -> std::optional<std::string> {
    return inputs.env ? inputs.env(var) : std::nullopt;
  };
  const std::vector<std::string> extensions = executableExtensions(env("PATHEXT"));
  const std::string& cwd = inputs.currentDirectory;

  // A match that only the current directory or a relative PATH entry gave:
  // never run by itself, only when an absolute directory has the same file.
  std::optional<std::string> remembered;
  if (!env("NoDefaultCurrentDirectoryInExePath"))
    remembered = matchIn(cleanPath(cwd), name, extensions, inputs);

  const std::optional<std::string> path = env("PATH");
  for (const std::string& dir : splitPathList(path ? *path : std::string())) {
    std::optional<std::string> match = matchIn(resolve(dir, cwd), name, extensions, inputs);
    if (!match) continue;
    if (remembered && !sameFile(*remembered, *match, inputs)) {
      if (error) *error = lookupError(name, kRelative);
      return {};
    }
    if (isAbsolutePath(dir)) return *match;
    if (!remembered) remembered = std::move(match);
  }
  if (error) *error = lookupError(name, remembered ? kRelative : kNotFound);
  return {};
}

std::string quoteArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  if (argument.find_first_of(" \t\"\\") == std::string_view::npos) return std::string(argument);
  const bool enclose = argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is written twice, then \" stands
      // for the quote itself.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote would escape it unless doubled.
  out.append(enclose ? 2 * backslashes : backslashes, '\\');
  if (enclose) out.push_back('"');
  return out;
}

std::string commandLine(const std::vector<std::string>& arguments) {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) out.push_back(' ');
    out += quoteArgument(arguments[i]);
  }
  return out;
}

}  // namespace mirovela::opener
