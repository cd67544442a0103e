/*
 * Splits a Windows path into a volume and the rest, then rebuilds it from text alone, without
 * asking the file system. joinPath glues its elements together and hands the result to cleanPath,
 * which treats the volume apart so that ".." can never remove it. isAbsolutePath relies on the
 * same volume scan.
 */
#include "base/path.h"

#include <vector>

namespace mirovela {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume name at the start of path: "C:" or "\\server\share".
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  // Five characters is the shortest UNC volume, "\\a\b".
  if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]) &&
      path[2] != '.') {
    // UNC: \\server\share
    std::size_t i = 3;
    while (i < path.size() && !isSeparator(path[i])) ++i;
    // A server with no share after it is no volume: "\\srv\" has size 6 and i stops at 5, so 0 is
    // returned.
    if (i >= path.size() - 1) return 0;
    ++i;
    if (isSeparator(path[i])) return 0;
    while (i < path.size() && !isSeparator(path[i])) ++i;
    return i;
  }
  return 0;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const std::size_t vol = volumeLength(path);
  std::string volume(path.substr(0, vol));
  for (char& c : volume)
    if (c == '/') c = '\\';
  std::string_view rest = path.substr(vol);
  const bool rooted = !rest.empty() && isSeparator(rest[0]);

  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isSeparator(rest[i])) ++i;
    std::string_view part = rest.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a\..\..\b" drops "a", keeps the second ".." and gives "..\b"; the rooted "\..\b" gives
      // "\b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string out = volume;
  if (rooted) out.push_back('\\');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('\\');
    out.append(parts[k]);
  }
  // "a\.." cancels out to ".", while an empty path stays empty.
  if (out.empty() && !path.empty()) out = ".";
  return out;
}

bool isAbsolutePath(std::string_view path) {
  const std::size_t vol = volumeLength(path);
  if (vol == 0) return false;
  if (vol > 2) return true;  // UNC
  // "C:x" fails here, since it depends on the current folder of drive C.
  return path.size() > 2 && isSeparator(path[2]);
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('\\');
    joined.append(e);
  }
  if (joined.empty()) return {};
  return cleanPath(joined);
}

}  // namespace mirovela
